// Mailbox reports through the main window: the status timer's runs on
// their period, the "Generate reports" and "Delete reports" commands, the
// skip rule for a mailbox whose mail client runs on this computer, the
// texts of the message list's rows in the report, the access-URL mail, and
// the workgroup server options dialog with what its values do.
#include "bound_text_library.h"
#include "platform/clock.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "reserved_port.h"
#include "ui/main_window.h"
#include "ui/workgroup_server_form.h"
#include "ui_test_app.h"
#include "e2e/e2e_support.h"
#include "account_row.h"
#include "web/http_server.h"
#include "web/mailbox_files.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QKeyEvent>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// Key presses as a person types them.
void typeInto(QWidget* w, const QString& text)
{
    // Sends each character as a press and a release carrying the text, with key code 0. The edit's
    // validator and read-only state then apply as they do to typing, which setText would bypass.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// The frozen time for the clock. Report file names carry it as day, month, year, hour, minute and
// second, which is why the tests can name the expected files exactly.
const QDateTime kRunTime(QDate(2024, 3, 1), QTime(8, 0, 0));

// Each test gets a fresh program folder, a fresh account table and a frozen clock. start writes
// the settings and creates the window, which tests then drive through its commands and its timer
// slot.
class MailboxReportsWindowTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        CreateAccountList();
        Clock::setNowForTest(kRunTime);
    }
    void TearDown() override
    {
        form.reset();
        AccountList->Clear();
        Clock::setNowForTest(QDateTime());
        FreshProgramFolderTest::TearDown();
    }
    void start(const QByteArray& settings)
    {
        QFile f(dir.filePath("TarnockS.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Every run has the server off, no check period and the report charset iso-8859-2. A
        // test's own keys follow these in the same [Data] section.
        f.write("[Data]\nServerActive=0\nUseCheckPeriod=0\nDefReportCharset=iso-8859-2\n" + settings);
        f.close();
        form = std::make_unique<TPOP3ServerFilterForm>();
        form->FormCreate();
    }
    // An account as a mail client's login leaves it: its record in the
    // table, its folder, and its row in the message list.
    ClientCustomData* addAccount(const QByteArray& login, const QByteArray& lastPeer)
    {
        AccountSettings settings;
        settings.cacheRoot = form->FMsgPath;
        EXPECT_EQ(AccountList->LoginAccount(nullptr, "10.0.0.9", "4000", login, settings), S_OK);
        EXPECT_EQ(AccountList->ReleaseAccount("10.0.0.9", "4000", false), S_OK);
        // The account just logged in is taken as the last entry in the table.
        ClientCustomData* account = AccountList->AccountAt(AccountList->AccountCount() - 1);
        account->LastPeerAddress = lastPeer;
        AddAccountRow(form.get(), account);
        return account;
    }
    // An unconfirmed message: its header file, and a row that shows other texts.
    void addMessage(ClientCustomData* account, const QByteArray& uidl, const QByteArray& rowSubject)
    {
        QFile f(QFile::decodeName(account->Folder + HeaderFileName(uidl)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Subject: =?utf-8?q?stored?=\r\nFrom: a@example.com\r\n\r\nX-Tarnock-SpamLikelihood:  0.80\r\n");
        f.close();
        if (rowSubject.isEmpty())
            return;
        VirtualStringTree* list = form->VirtualTreeMessages;
        VirtualNode* row = list->AddChild(account->AccountNode);
        list->SetCheckType(row, ctCheckBox);
        VTMessageData* d = list->GetNodeData<VTMessageData>(row);
        d->Account = account;
        d->Uidl = uidl;
        d->Subject = rowSubject;
        d->From = "Row Sender";
        // UserDecision -1 leaves the message undecided, so it counts as unconfirmed in the report.
        d->UserDecision = -1;
    }
    QList<QByteArray> reportMails(const ClientCustomData* account) const
    {
        return FilesNewestFirst(account->Folder, kReportMailPrefix, kReportMailExt);
    }
    QList<QByteArray> reportPages(const ClientCustomData* account) const
    {
        return FilesNewestFirst(account->Folder, kReportPagePrefix, kReportPageExt);
    }
    QString serverLog() const { return form->LogPane(LogServer)->toPlainText(); }

    // Runs the options dialog: fill changes it while it is shown, then
    // the button named closes it.
    void runOptions(const std::function<void(TWorkgroupServerForm*)>& fill, const char* button = "ButtonOK")
    {
        // The single-shot timer fires once the modal dialog's event loop runs, because trigger
        // does not return until the dialog closes. An ASSERT failing inside the lambda only leaves
        // the lambda, and then seen stays false and the EXPECT below fails.
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TWorkgroupServerForm*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            fill(dialog);
            dialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        });
        form->cmHTTPServerOptions->trigger();
        EXPECT_TRUE(seen);
    }

    std::unique_ptr<TPOP3ServerFilterForm> form;
};

// AutoReportPeriod=1 means one hour: a run at the frozen time, none 59 minutes later, and the next
// one at 61 minutes.
TEST_F(MailboxReportsWindowTest, TheStatusTimerReportsOnItsPeriod)
{
    // The mail is converted into the charset of the settings.
    BoundTextLibrary library;
    start("AutoReports=1\nAutoReportPeriod=1\nHttpServer=1\nHttpServerPort=8080\n");
    ClientCustomData* alice = addAccount("alice#pop.example.com:110#alice@example.com", "");
    addMessage(alice, "m1", "Subject from the list");
    addMessage(alice, "m2", "");

    // Calls the status timer's slot directly, so no real time has to pass.
    form->TimerNetworkActivityTimer();
    const QList<QByteArray> first = reportMails(alice);
    ASSERT_EQ(first, QList<QByteArray>{"Msg-AutoReport-01 03 2024 08 00 00.txt"});
    const QByteArray mail = ReadFile(QFile::decodeName(alice->Folder + first[0]));
    // The charset of the settings; the row's texts where the message has
    // a row, the stored header's otherwise.
    EXPECT_TRUE(mail.contains("Content-Type: text/html; charset=\"iso-8859-2\"\r\n\r\n"));
    EXPECT_TRUE(mail.contains("<TR><TD>Subject from the list</TD><TD>Row Sender</TD>"));
    // Either form of the stored subject is accepted, encoded or decoded.
    EXPECT_TRUE(mail.contains("<TR><TD>=?utf-8?q?stored?=</TD><TD>a@example.com</TD>")
                || mail.contains("<TR><TD>stored</TD><TD>a@example.com</TD>"));
    EXPECT_EQ(reportPages(alice), QList<QByteArray>{"AutoReport-01 03 2024 08 00 00.htm"});

    // Not again within the period.
    Clock::setNowForTest(kRunTime.addSecs(59 * 60));
    Clock::advanceTickForTest(59 * 60 * 1000);
    form->TimerNetworkActivityTimer();
    EXPECT_EQ(reportMails(alice), first);
    // An hour after the last run, the next one; its mail replaces the first.
    Clock::setNowForTest(kRunTime.addSecs(61 * 60));
    Clock::advanceTickForTest(2 * 60 * 1000);
    form->TimerNetworkActivityTimer();
    // Only the newest report mail is kept, while the pages add up (2 here).
    EXPECT_EQ(reportMails(alice), QList<QByteArray>{"Msg-AutoReport-01 03 2024 09 01 00.txt"});
    EXPECT_EQ(reportPages(alice).size(), 2);

    // "Delete reports" takes every report file of the cache.
    form->cmDeleteReports->trigger();
    // 3 files deleted: one mail and two pages.
    EXPECT_EQ(form->StatusPanels[2]->text(), "3 report files deleted");
    EXPECT_TRUE(reportMails(alice).isEmpty());
    EXPECT_TRUE(reportPages(alice).isEmpty());
}

TEST_F(MailboxReportsWindowTest, NoTimerRunWithoutAutoReportsOrPeriod)
{
    // Either switch being off is enough to stop the timer from reporting. The window, the table
    // and the globals are reset at the end of each case, because start builds a new window.
    for (const char* settings : {"AutoReports=0\nAutoReportPeriod=1\n", "AutoReports=1\nAutoReportPeriod=0\n"}) {
        SCOPED_TRACE(settings);
        start(settings);
        ClientCustomData* bob = addAccount("bob#pop.example.com", "");
        addMessage(bob, "m1", "");
        form->TimerNetworkActivityTimer();
        EXPECT_TRUE(reportMails(bob).isEmpty());
        form.reset();
        AccountList->Clear();
        ResetProgramGlobals();
    }
}

TEST_F(MailboxReportsWindowTest, AMailClientOnThisComputerGetsNoReportMail)
{
    // With GenerateReportsForLocalAccounts=0, an account whose last peer was this computer gets no
    // reports. An account reached from elsewhere, or never logged in, still gets them.
    start("GenerateReportsForLocalAccounts=0\nHttpServer=1\nHttpServerPort=8080\n");
    // The mail client of alice logged in from this computer, that of bob
    // from elsewhere, carol's never.
    ClientCustomData* alice = addAccount("alice#pop.example.com", "127.0.0.1");
    ClientCustomData* bob = addAccount("bob#pop.example.com", "10.1.2.3");
    ClientCustomData* carol = addAccount("carol#pop.example.com", "");
    for (ClientCustomData* a : {alice, bob, carol})
        addMessage(a, "m1", "");
    form->cmGenerateReports->trigger();
    EXPECT_TRUE(reportMails(alice).isEmpty());
    EXPECT_TRUE(reportPages(alice).isEmpty());
    EXPECT_EQ(reportMails(bob).size(), 1);
    EXPECT_EQ(reportMails(carol).size(), 1);
    // The command says what it wrote: a mail and a page for bob and carol.
    EXPECT_EQ(form->StatusPanels[2]->text(), "4 report files written");
    // On request alice's page is written all the same.
    const QByteArray stamp = form->CreateMailboxReports(true, "pop.example.com/alice", nullptr);
    EXPECT_EQ(reportPages(alice), QList<QByteArray>{"AutoReport-" + stamp + ".htm"});
    EXPECT_TRUE(reportMails(alice).isEmpty());
}

TEST_F(MailboxReportsWindowTest, AccessUrlMailLinksTheReportsList)
{
    BoundTextLibrary library;
    start("HttpServerPort=8080\n");
    // The access URL is built from this local address and the HTTP server port.
    form->FLocalAddress = "192.168.7.1";
    ClientCustomData* alice = addAccount("alice#pop.example.com:110#alice@example.com", "");
    addMessage(alice, "m1", "the row");
    VirtualStringTree* list = form->VirtualTreeMessages;
    // Without a focused row nothing is written.
    form->cmGenerateHttpUrl->trigger();
    EXPECT_TRUE(reportMails(alice).isEmpty());
    // A message row of the account does as well as its account row.
    list->SetFocusedNode(list->GetFirstChild(alice->AccountNode));
    form->cmGenerateHttpUrl->trigger();
    // The mail goes to the account's e-mail address and links its reports list on this server.
    EXPECT_EQ(ReadFile(QFile::decodeName(alice->Folder + "Msg-AutoReport-URL.txt")),
              "From: <Tarnock>\r\nTo: <alice@example.com>\r\nSubject: URL for accessing your mail account on Tarnock "
              "(alice@example.com)\r\nMIME-Version: 1.0\r\nX-Mailer: Pelgo Tarnock 2.3\r\nContent-Transfer-Encoding: "
              "8bit\r\nContent-Type: text/html; charset=\"iso-8859-2\"\r\n\r\n<HTML><HEAD></HEAD><BODY>Here is the URL "
              "to access your mail account:<P>\r\n<A "
              "HREF=\"http://192.168.7.1:8080/pop.example.com%C3%82110/alice/?AutoReportsList\">Click "
              "here</A><P>Click with the right button of the mouse on the link. In the context menu invoke the command "
              "\"Copy shortcut\" (or any other appropriate command, accordingly to a mail client being used). Then open "
              "the context menu on your Desktop and invoke the command \"Paste shortcut\".<P><font color=red>To access "
              "the given URL authorization is required.</font></BODY></HTML>\r\n");
    // A folder where it cannot be written: logged.
    ASSERT_TRUE(QDir(QFile::decodeName(alice->Folder)).removeRecursively());
    form->cmGenerateHttpUrl->trigger();
    EXPECT_TRUE(serverLog().endsWith(": Error creating autoreport " + QString::fromUtf8(alice->Folder)
                                     + "Msg-AutoReport-URL.txt"))
        << serverLog().toStdString();
}

TEST_F(MailboxReportsWindowTest, CommandsOfTheFileMenu)
{
    start("");
    EXPECT_EQ(form->cmHTTPServerOptions->text(), "Workgroup server options...");
    EXPECT_EQ(form->cmHTTPServerOptions->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_G));
    EXPECT_EQ(form->cmGenerateReports->text(), "Generate reports");
    EXPECT_EQ(form->cmDeleteReports->text(), "Delete reports");
    EXPECT_EQ(form->cmGenerateHttpUrl->text(), "Generate URL for accessing account from browser");
    for (QAction* a : {form->cmGenerateReports, form->cmDeleteReports, form->cmHTTPServerOptions})
        EXPECT_TRUE(a->isVisible());
    // On an empty cache.
    form->cmDeleteReports->trigger();
    EXPECT_EQ(form->StatusPanels[2]->text(), "0 report files deleted");
    form->cmGenerateReports->trigger();
    EXPECT_EQ(form->StatusPanels[2]->text(), "0 report files written");
}

TEST_F(MailboxReportsWindowTest, OptionsDialogShowsTheSettingsAndGreysOutWhatIsOff)
{
    // Period 0 is shown as 1. Port 0 is shown as the server being off, with 80 offered in its
    // place, and every control that depends on an unticked box is disabled.
    start("AutoReports=0\nAutoReportPeriod=0\nHttpServer=1\nHttpServerPort=0\nHttp10Compatibility=1\n");
    runOptions([](TWorkgroupServerForm* d) {
        EXPECT_EQ(d->windowTitle(), "Workgroup server options");
        EXPECT_FALSE(d->CheckBoxEnableReports->isChecked());
        EXPECT_EQ(d->UpDownAutoReportPeriod->value(), 1);
        EXPECT_EQ(d->EditDefCharset->text(), "iso-8859-2");
        // Port 0 shows the server off, with the default port offered.
        EXPECT_FALSE(d->CheckBoxEnableWorkgroupServer->isChecked());
        EXPECT_EQ(d->EditHttpServerPort->text(), "80");
        EXPECT_TRUE(d->CheckBoxHTTP10->isChecked());
        for (QWidget* w : {static_cast<QWidget*>(d->LabelAutoReportPeriod), static_cast<QWidget*>(d->EditAutoReportPeriod),
                           static_cast<QWidget*>(d->UpDownAutoReportPeriod), static_cast<QWidget*>(d->LabelDefCharset),
                           static_cast<QWidget*>(d->EditDefCharset), static_cast<QWidget*>(d->LabelHttpServerPort),
                           static_cast<QWidget*>(d->EditHttpServerPort), static_cast<QWidget*>(d->CheckBoxHTTP10)})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        // Ticking enables them; unticking keeps the period's value.
        d->CheckBoxEnableReports->click();
        // Thirty steps up from 1 stop at 24 and do not wrap round, so 24 is the period's maximum.
        d->UpDownAutoReportPeriod->stepBy(30);  // no wrap
        EXPECT_EQ(d->UpDownAutoReportPeriod->value(), 24);
        EXPECT_TRUE(d->EditDefCharset->isEnabled());
        d->CheckBoxEnableReports->click();
        EXPECT_FALSE(d->UpDownAutoReportPeriod->isEnabled());
        EXPECT_EQ(d->UpDownAutoReportPeriod->value(), 24);
        d->CheckBoxEnableWorkgroupServer->click();
        EXPECT_TRUE(d->EditHttpServerPort->isEnabled());
        // A letter typed into the port does nothing; the edit is read-only
        // in the up-down.
        d->EditHttpServerPort->setFocus();
        d->EditHttpServerPort->end(false);
        // The cursor is at the end of "80": the 8 is appended and the letter is refused, giving
        // "808".
        typeInto(d->EditHttpServerPort, "8a");
        EXPECT_EQ(d->EditHttpServerPort->text(), "808");
        EXPECT_TRUE(d->EditAutoReportPeriod->isReadOnly());
    }, "ButtonCancel");
    // Cancel changed nothing.
    EXPECT_FALSE(AutoReports);
    EXPECT_EQ(AutoReportPeriod, 0);
    EXPECT_EQ(HttpServerPort, 0);
}

TEST_F(MailboxReportsWindowTest, OptionsDialogStartsStopsAndMovesTheServer)
{
    // Two distinct free ports, so moving the server can be told apart from staying where it is.
    const quint16 first = ReservedPort();
    const quint16 second = ReservedPort();
    ASSERT_TRUE(first && second && first != second);
    start("HttpServer=0\nHttpServerPort=" + QByteArray::number(first) + "\n");
    ASSERT_FALSE(form->HttpServer->Listening());

    struct Step {
        const char* name;
        std::function<void(TWorkgroupServerForm*)> fill;
        bool listening;
        int port;
        QString logEnd;  // the server log's last lines
    };
    const QString p1 = QString::number(first);
    const QString p2 = QString::number(second);
    // The steps run in order and each one builds on the state the previous one left. After each OK
    // the test checks whether the server listens, the port global, and the end of the log. The log
    // is matched as a regular expression, where .* skips the time prefix of each line.
    const Step steps[] = {
        {"enable", [](TWorkgroupServerForm* d) { d->CheckBoxEnableWorkgroupServer->setChecked(true); }, true, first,
         ": HTTP/1.1 server starting, port:" + p1},
        {"new port", [&](TWorkgroupServerForm* d) { d->EditHttpServerPort->setText(p2); }, true, second,
         ": HTTP server stopped\n.*: HTTP server port has been changed to:" + p2 + "\n.*: HTTP/1.1 server starting, port:" + p2},
        {"compatibility mode", [](TWorkgroupServerForm* d) { d->CheckBoxHTTP10->setChecked(true); }, true, second,
         ": HTTP server mode changed to HTTP/1.0"},
        {"disable", [](TWorkgroupServerForm* d) { d->CheckBoxEnableWorkgroupServer->setChecked(false); }, false, second,
         ": HTTP server stopped"},
        {"reports", [](TWorkgroupServerForm* d) {
             d->CheckBoxEnableReports->setChecked(true);
             d->UpDownAutoReportPeriod->setValue(6);
             d->EditDefCharset->setText(QStringLiteral("koi8-r"));
         }, false, second, ": HTTP server stopped"},
        {"not a number", [](TWorkgroupServerForm* d) { d->EditHttpServerPort->setText(QString()); }, false, 80,
         ": HTTP server stopped"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        runOptions(s.fill);
        EXPECT_EQ(form->HttpServer->Listening(), s.listening);
        EXPECT_EQ(HttpServerPort, s.port);
        // The $ anchor holds the expected lines to the very end of the log.
        EXPECT_TRUE(QRegularExpression(s.logEnd + "$").match(serverLog()).hasMatch()) << serverLog().toStdString();
    }
    // The report settings from the "reports" step and the HTTP/1.0 flag from the third step are
    // still in effect after the steps that followed them.
    EXPECT_TRUE(AutoReports);
    EXPECT_EQ(AutoReportPeriod, 6);
    EXPECT_EQ(form->FDefReportCharset, "koi8-r");
    EXPECT_TRUE(Http10Compatibility);
}

TEST_F(MailboxReportsWindowTest, OptionsDialogScreenshot)
{
    start("AutoReports=1\nAutoReportPeriod=4\nHttpServer=1\nHttpServerPort=8080\n");
    runOptions([](TWorkgroupServerForm* d) {
        // The image goes into a screenshots folder beside the build's bin folder, created if it is
        // missing; Cancel then closes the dialog without changing any setting.
        const QString shots = QStringLiteral(TARNOCK_BIN_DIR "/../screenshots/reports");
        QDir().mkpath(shots);
        EXPECT_TRUE(d->grab().save(shots + "/workgroup-server-options.png"));
    }, "ButtonCancel");
}

} // namespace
