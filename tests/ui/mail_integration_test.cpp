// The mail client integration through the real window: the question, the
// dialog filled from description files and a registry store holding
// accounts of two described mail clients, and what OK writes (hook, unhook,
// the edge cases, refusals and failures that must leave every account as
// it was).
#include "platform/program_paths.h"
#include "platform/registry_store.h"
#include "platform/ui/message_box.h"
#include "proxy/mail_client_integration.h"
#include "proxy/program_globals.h"
#include "ui/mail_integration_form.h"
#include "ui/main_window.h"
#include "ui_test_app.h"

#include "scoped_environment.h"

#include <gtest/gtest.h>

#include <optional>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSizeGrip>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <map>

namespace {

const QByteArray kAlpha = "Software\\Alpha\\Accounts";
const QByteArray kBeta = "Software\\Beta\\Profiles";

// Alpha's description, in the version 1 format that LoadIntegrationFile accepts. Its BaseKey must
// equal kAlpha, or none of the accounts that fillStore puts there are listed. Port and skip flag
// are DWORDs here but strings in Beta's description, so hooking is checked with both value types.
const char kAlphaInt[] =
    "[Main]\nVersion=1\nMailClient=Alpha Mail\nAccountName=Account Name\nBaseKey=Software\\Alpha\\Accounts\n"
    "ServerKey=POP3 Server\nUserKey=POP3 User Name\nEMailKey=SMTP Email Address\nPortKey=POP3 Port\n"
    "PortKeyType=dword\nSkipKey=Disabled\nSkipKeyType=dword\n";
// In Beta's description the skip flag is a string. The listing test shows that "0" (p1) keeps an
// account in the list and "yes" (p2) hides it.
const char kBetaInt[] =
    "[Main]\nVersion=1\nMailClient=Beta Post\nAccountName=name\nBaseKey=Software\\Beta\\Profiles\n"
    "ServerKey=server\nUserKey=user\nEMailKey=email\nPortKey=port\nPortKeyType=string\nSkipKey=hidden\n"
    "SkipKeyType=string\n";

// Every value of every account key, to compare whole stores.
using Snapshot = std::map<QByteArray, std::map<QByteArray, RegistryValue>>;

// Loads a fresh store from disk on each call, so a snapshot holds only what was saved and never a
// copy in memory. ReadValue is dereferenced without a check, because each name it is given was
// just returned by ValueNames for that key. Folders are the outer keys, so comparing two snapshots
// compares every value of every account under the base.
Snapshot Take(const QByteArray& base)
{
    RegistryStore store;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(store.Load());
    Snapshot s;
    for (const QByteArray& sub : store.SubKeys(HKEY_CURRENT_USER, base))
        for (const QByteArray& name : store.ValueNames(HKEY_CURRENT_USER, base + '\\' + sub))
            s[sub][name] = *store.ReadValue(HKEY_CURRENT_USER, base + '\\' + sub, name);
    return s;
}

// Each test gets a fresh program folder with a Plugins folder holding both descriptions, a store
// filled with the accounts below, and a main window. Every message box is answered by the lambda
// and recorded in boxes, so tests can count the boxes and read their texts.
class MailIntegrationTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        WriteServerOffSettings(dir);
        // Points XDG_CONFIG_HOME at a temporary folder for as long as the window lives. TearDown
        // resets it only after the form is gone.
        configHome.emplace("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        // Yes/No questions get answer (IDYES unless a test sets it); every other box gets IDOK.
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return r.flags & MB_YESNO ? answer : IDOK;
        });
        QDir(dir.path()).mkdir("Plugins");
        addFile("ClientA.int", kAlphaInt);
        addFile("ClientB.int", kBetaInt);
        // The store must be filled before the window exists, because the dialog reads it when it
        // opens.
        fillStore();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        // 1110 is the port that hooked accounts point to: after hooking, the tests expect POP3
        // Port 1110, and the hint for missing descriptions quotes this edit's text.
        form->EditServerPort->setText("1110");
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the window goes first, while the answerer and the
        // environment variable are still in place.
        form.reset();
        SetMessageBoxAnswerer({});
        configHome.reset();
        FreshProgramFolderTest::TearDown();
    }

    // An ASSERT failing here only returns from this helper. The test goes on, but it is marked
    // failed.
    void addFile(const QString& name, const QByteArray& text)
    {
        QFile f(dir.filePath("Plugins/" + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    static void put(RegistryStore& s, const QByteArray& key, const QByteArray& name, const RegistryValue& v)
    {
        s.CreateKey(HKEY_CURRENT_USER, key);
        s.SetValue(HKEY_CURRENT_USER, key, name, v);
    }
    static RegistryValue str(const char* t) { return RegistryValue::String(t); }

    // One account per case. 0001 is complete and has an extra value that must survive. 0002 lacks
    // name, e-mail and port. 0003 is skipped by Disabled=1. 0004 has no POP3 server. 0005 is
    // already hooked, with copies of its originals. 0006 has a user name holding the delimiter. p1
    // to p3 cover the same ground with Beta's string values. Everything is saved once at the end;
    // FailuresLeaveEveryAccountAsItWas calls this again to reset the store between cases.
    void fillStore()
    {
        RegistryStore s;
        const QByteArray a = kAlpha + "\\", b = kBeta + "\\";
        put(s, a + "0001", "Account Name", str("Work"));
        put(s, a + "0001", "POP3 Server", str("pop.work.example"));
        put(s, a + "0001", "POP3 User Name", str("ann"));
        put(s, a + "0001", "SMTP Email Address", str("ann@work.example"));
        put(s, a + "0001", "POP3 Port", RegistryValue::Dword(110));
        put(s, a + "0001", "Other", str("kept"));
        // No name, no e-mail, no port.
        put(s, a + "0002", "POP3 Server", str("pop.home.example"));
        put(s, a + "0002", "POP3 User Name", str("bob"));
        put(s, a + "0003", "POP3 Server", str("pop.off.example"));
        put(s, a + "0003", "Disabled", RegistryValue::Dword(1));
        put(s, a + "0004", "SMTP Email Address", str("smtp-only@example"));
        // Hooked before, with our copies of the originals.
        put(s, a + "0005", "Account Name", str("Carl"));
        put(s, a + "0005", "POP3 Server", str("localhost"));
        // A hooked login has the form user#server:port#e-mail. The dialog shows this text
        // unchanged in the Account requisites column.
        put(s, a + "0005", "POP3 User Name", str("carl#pop.c.example:995#carl@c.example"));
        put(s, a + "0005", "POP3 Port", RegistryValue::Dword(1110));
        put(s, a + "0005", kHookMarkerValue, RegistryValue::Dword(0));
        put(s, a + "0005", kOriginalServerValue, str("pop.c.example"));
        put(s, a + "0005", kOriginalUserValue, str("carl"));
        put(s, a + "0005", kOriginalPortValue, RegistryValue::Dword(995));
        put(s, a + "0006", "Account Name", str("Dan"));
        put(s, a + "0006", "POP3 Server", str("pop.d.example"));
        put(s, a + "0006", "POP3 User Name", str("dan#home"));
        put(s, b + "p1", "name", str("Eve"));
        put(s, b + "p1", "server", str("mail.beta.example"));
        put(s, b + "p1", "user", str("eve"));
        put(s, b + "p1", "email", str("eve@beta.example"));
        put(s, b + "p1", "port", str("995"));
        put(s, b + "p1", "hidden", str("0"));
        put(s, b + "p2", "server", str("mail.beta.example"));
        put(s, b + "p2", "hidden", str("yes"));
        // Hooked by a program that kept no copies: the login tells.
        put(s, b + "p3", "name", str("Fay"));
        put(s, b + "p3", "server", str("localhost"));
        // p3 has no saved copies, so unhooking must split this login to get back server
        // pop.f.example, user fay and port 1995.
        put(s, b + "p3", "user", str("fay#pop.f.example:1995#fay@f.example"));
        put(s, b + "p3", "port", str("1110"));
        put(s, b + "p3", kHookMarkerValue, RegistryValue::Dword(0));
        ASSERT_TRUE(s.Save());
    }

    // Opens the dialog with the window's command; act runs on it while it
    // is shown. Returns whether a dialog came up.
    bool withDialog(const std::function<void(TMailIntegrationForm*)>& act)
    {
        // Triggers the window's command and runs act while the modal dialog is shown. It returns
        // false when no dialog came up, as happens when the question is answered No.
        return WithModalDialog<TMailIntegrationForm>(form->findChild<QAction*>("cmMailClientIntegration"), act);
    }

    // Column 7 holds the registry folder, which is unique within these tests. On a miss the
    // failure is recorded and the invisible root is returned, so callers such as tick can go on
    // without touching a null pointer.
    static QTreeWidgetItem* row(TMailIntegrationForm* d, const char* folder)
    {
        for (int i = 0; i < d->ListViewMailClients->topLevelItemCount(); ++i)
            if (d->ListViewMailClients->topLevelItem(i)->text(7) == folder)
                return d->ListViewMailClients->topLevelItem(i);
        ADD_FAILURE() << "no row " << folder;
        return d->ListViewMailClients->invisibleRootItem();
    }
    // The check box in column 0 is what OK compares with the Intercepted state to decide between
    // hooking and unhooking.
    static void tick(TMailIntegrationForm* d, const char* folder, bool on)
    {
        row(d, folder)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }

    QTemporaryDir config;
    std::optional<ScopedEnvironmentVariable> configHome;
    int answer = IDYES;
    std::vector<MessageBoxRequest> boxes;
    std::unique_ptr<TPOP3ServerFilterForm> form;
};

// The warning question comes before the dialog. Answering No opens nothing, and that question
// stays the only box shown.
TEST_F(MailIntegrationTest, AsksFirstAndOpensNothingOnNo)
{
    QAction* command = form->findChild<QAction*>("cmMailClientIntegration");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), "Mail client integration...");
    EXPECT_EQ(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    EXPECT_TRUE(form->MenuService->actions().contains(command));
    answer = IDNO;
    EXPECT_FALSE(withDialog([](TMailIntegrationForm*) {}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please, make sure that your mail client is not running.\nOtherwise the integration "
                             "may happen to be inconsistent.\nProceed?");
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
}

// Rows come Alpha first, then Beta, each in folder order. 0003 (Disabled=1), 0004 (no server) and
// p2 (hidden "yes") are left out. A missing name shows the folder, a missing e-mail shows "-", and
// a missing port shows 110. Hooked rows show localhost and the stored login as they are.
TEST_F(MailIntegrationTest, ListsEveryPop3AccountOfTheDescribedClients)
{
    // Ignored: a second description of Alpha Mail, a newer format, no
    // version, an empty file, a folder.
    addFile("Dup.int", QByteArray(kAlphaInt).replace("Alpha Mail", "alpha mail").replace("Alpha\\", "Gone\\"));
    addFile("Newer.int", "[Main]\nVersion=2\nMailClient=Newer\nBaseKey=Software\\Beta\\Profiles\nServerKey=server\n");
    addFile("NoVersion.int", "[Main]\nMailClient=Old\nBaseKey=Software\\Beta\\Profiles\nServerKey=server\n");
    // An empty file and a folder whose name ends in .int add no rows and do not stop the other
    // descriptions from being read.
    addFile("Empty.int", "");
    QDir(dir.path()).mkdir("Plugins/Folder.int");
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        EXPECT_EQ(d->windowTitle(), "Mail Client Integration");
        EXPECT_EQ(d->LabelInfo->text(), "The following active e-mail accounts have been found on the PC:");
        EXPECT_TRUE(d->LabelInfo->font().bold());
        EXPECT_EQ(d->minimumSize(), QSize(400, 200));
        EXPECT_EQ(d->findChildren<QSizeGrip*>().size(), 2);
        EXPECT_EQ(d->ButtonOk->text(), "Ok");
        EXPECT_TRUE(d->ButtonOk->isDefault());
        QStringList headers;
        for (int c = 0; c < d->ListViewMailClients->columnCount(); ++c)
            headers << d->ListViewMailClients->headerItem()->text(c);
        EXPECT_EQ(headers, (QStringList{"Mail client", "Account name", "e-mail", "Server", "Port",
                                        "Account requisites", "Intercepted", "Registry folder"}));
        const QStringList expected[] = {
            {"Alpha Mail", "Work", "ann@work.example", "pop.work.example", "110", "ann", "no", "0001"},
            {"Alpha Mail", "0002", "-", "pop.home.example", "110", "bob", "no", "0002"},
            {"Alpha Mail", "Carl", "-", "localhost", "1110", "carl#pop.c.example:995#carl@c.example", "yes", "0005"},
            {"Alpha Mail", "Dan", "-", "pop.d.example", "110", "dan#home", "no", "0006"},
            {"Beta Post", "Eve", "eve@beta.example", "mail.beta.example", "995", "eve", "no", "p1"},
            {"Beta Post", "Fay", "-", "localhost", "1110", "fay#pop.f.example:1995#fay@f.example", "yes", "p3"},
        };
        ASSERT_EQ(d->ListViewMailClients->topLevelItemCount(), int(std::size(expected)));
        for (int i = 0; i < int(std::size(expected)); ++i) {
            QTreeWidgetItem* r = d->ListViewMailClients->topLevelItem(i);
            QStringList texts;
            for (int c = 0; c < 8; ++c)
                texts << r->text(c);
            EXPECT_EQ(texts, expected[i]);
            // A row starts ticked exactly when it is already intercepted, so pressing OK without
            // changes has nothing to do.
            EXPECT_EQ(r->checkState(0), expected[i][6] == "yes" ? Qt::Checked : Qt::Unchecked);
        }
    }));
}

// Ticks 0001, 0002 and p1 (hook) and clears 0005 and p3 (unhook), which gives the counts 3 and 2
// checked below.
TEST_F(MailIntegrationTest, OkHooksTheTickedAndRestoresTheClearedAccounts)
{
    const Snapshot before = Take(kAlpha);
    const Snapshot beforeBeta = Take(kBeta);
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        tick(d, "0001", true);
        tick(d, "0002", true);
        tick(d, "0005", false);
        tick(d, "p1", true);
        tick(d, "p3", false);
        d->ButtonOk->click();
        EXPECT_FALSE(d->isVisible());
        EXPECT_EQ(d->LastResult.Hooked, 3);
        EXPECT_EQ(d->LastResult.Unhooked, 2);
    }));
    EXPECT_EQ(boxes.size(), 1u);  // the question only
    Snapshot after = Take(kAlpha);
    const Snapshot afterBeta = Take(kBeta);
    using V = std::map<QByteArray, RegistryValue>;
    // Hooking sets the server to localhost and the port to 1110 from the window's edit. It builds
    // the login as ann + # + pop.work.example:110 + # + e-mail, adds the marker and copies of
    // server, user and port, and leaves every other value, such as Other, untouched.
    EXPECT_EQ(after["0001"], (V{{"Account Name", str("Work")},
                                {"POP3 Server", str("localhost")},
                                {"POP3 User Name", str("ann#pop.work.example:110#ann@work.example")},
                                {"SMTP Email Address", str("ann@work.example")},
                                {"POP3 Port", RegistryValue::Dword(1110)},
                                {"Other", str("kept")},
                                {kHookMarkerValue, RegistryValue::Dword(0)},
                                {kOriginalServerValue, str("pop.work.example")},
                                {kOriginalUserValue, str("ann")},
                                {kOriginalPortValue, RegistryValue::Dword(110)}}));
    // Without an e-mail the login ends in "-"; no port is kept as none.
    EXPECT_EQ(after["0002"], (V{{"POP3 Server", str("localhost")},
                                {"POP3 User Name", str("bob#pop.home.example:110#-")},
                                {"POP3 Port", RegistryValue::Dword(1110)},
                                {kHookMarkerValue, RegistryValue::Dword(0)},
                                {kOriginalServerValue, str("pop.home.example")},
                                {kOriginalUserValue, str("bob")}}));
    // Unhooking writes the copies back (server, user, and port 995) and removes the marker and all
    // three copies.
    EXPECT_EQ(after["0005"], (V{{"Account Name", str("Carl")},
                                {"POP3 Server", str("pop.c.example")},
                                {"POP3 User Name", str("carl")},
                                {"POP3 Port", RegistryValue::Dword(995)}}));
    // Rows that were not changed, and accounts that were never listed, come through byte for byte.
    EXPECT_EQ(after["0003"], before.at("0003"));
    EXPECT_EQ(after["0004"], before.at("0004"));
    EXPECT_EQ(after["0006"], before.at("0006"));
    // Beta's PortKeyType is string, so the port is written as "1110" and not as a DWORD.
    EXPECT_EQ(afterBeta.at("p1").at("server"), str("localhost"));
    EXPECT_EQ(afterBeta.at("p1").at("user"), str("eve#mail.beta.example:995#eve@beta.example"));
    EXPECT_EQ(afterBeta.at("p1").at("port"), str("1110"));
    EXPECT_EQ(afterBeta.at("p2"), beforeBeta.at("p2"));
    // Without copies, the values come from splitting the login: user fay, server pop.f.example,
    // port 1995. The e-mail part is not written, since p3 had no e-mail value before.
    EXPECT_EQ(afterBeta.at("p3"), (V{{"name", str("Fay")},
                                     {"server", str("pop.f.example")},
                                     {"user", str("fay")},
                                     {"port", str("1995")}}));

    // Unhooking what was hooked gives back exactly what was there.
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        // The second dialog reads the hooked state back from the store, so 0001 now opens ticked
        // and marked "yes".
        EXPECT_EQ(row(d, "0001")->text(6), "yes");
        tick(d, "0001", false);
        tick(d, "0002", false);
        tick(d, "p1", false);
        d->ButtonOk->click();
    }));
    after = Take(kAlpha);
    EXPECT_EQ(after.at("0001"), before.at("0001"));
    EXPECT_EQ(after.at("0002"), before.at("0002"));
    EXPECT_EQ(Take(kBeta).at("p1"), beforeBeta.at("p1"));
}

// Compares the store file's bytes and its modification time from before and after. A save that
// wrote the same bytes would still change the time.
TEST_F(MailIntegrationTest, RowsThatNeedNoChangeAreNotWritten)
{
    QFile store(RegistryStore::DefaultPath());
    const QDateTime stamp = QFileInfo(store).lastModified();
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QByteArray text = store.readAll();
    store.close();
    // "yes" still ticked, "no" still unticked: nothing to do, nothing saved.
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) { d->ButtonOk->click(); }));
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    EXPECT_EQ(store.readAll(), text);
    EXPECT_EQ(QFileInfo(store).lastModified(), stamp);
}

// 0006's user name "dan#home" already holds "#", so its login could not be split again later. It
// is left alone, 0001 is still hooked, and a second box explains why.
TEST_F(MailIntegrationTest, UserNameHoldingTheDelimiterIsNotHookedAndSaid)
{
    const Snapshot before = Take(kAlpha);
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        tick(d, "0006", true);
        tick(d, "0001", true);
        d->ButtonOk->click();
    }));
    const Snapshot after = Take(kAlpha);
    EXPECT_EQ(after.at("0006"), before.at("0006"));
    EXPECT_EQ(after.at("0001").at("POP3 Server"), str("localhost"));
    // boxes[0] is the opening question, so the warning is the second box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "Warning");
    EXPECT_TRUE(boxes[1].text.contains("Dan (Alpha Mail): the user name \"dan#home\" holds the delimiter \"#\""))
        << boxes[1].text.toStdString();
}

// With '~' as the delimiter, the login is joined with '~' and the "#" in the user name is copied
// through. The missing port shows up as 110.
TEST_F(MailIntegrationTest, AnotherDelimiterMakesOtherLogins)
{
    AccountDelimiter = '~';
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        tick(d, "0006", true);  // "#" is an ordinary character now
        d->ButtonOk->click();
    }));
    EXPECT_EQ(Take(kAlpha).at("0006").at("POP3 User Name"), str("dan#home~pop.d.example:110~-"));
}

// Each case breaks something after the dialog was filled and before OK is pressed. Both must end
// with nothing hooked, both stores equal to their snapshots, and a second box that names the cause
// and says that no account was changed.
TEST_F(MailIntegrationTest, FailuresLeaveEveryAccountAsItWas)
{
    struct Case {
        const char* name;
        std::function<void()> spoil;  // after the dialog was filled
        const char* said;
    } cases[] = {
        {"read-only store",
         [] { QFile::setPermissions(RegistryStore::DefaultPath(), QFile::ReadOwner); },
         "is read-only"},
        // The mail client removed an account while the dialog was open: the
        // failure comes after other accounts were already changed.
        {"account gone in the middle",
         [] {
             RegistryStore s;
             s.Load();
             s.DeleteKeyTree(HKEY_CURRENT_USER, kBeta + "\\p1");
             s.Save();
         },
         "is no longer there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Write access is given back first, because the read-only case leaves the file without it
        // and fillStore's Save would fail.
        QFile::setPermissions(RegistryStore::DefaultPath(), QFile::ReadOwner | QFile::WriteOwner);
        fillStore();
        boxes.clear();
        Snapshot before, beforeBeta;
        ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
            // The snapshots are taken after spoil runs, so before already lacks p1 in the second
            // case. The check is that OK adds nothing on top of that.
            c.spoil();
            before = Take(kAlpha);
            beforeBeta = Take(kBeta);
            tick(d, "0001", true);
            tick(d, "0005", false);
            // In the second case p1 is gone from the store but still ticked in the dialog, which
            // is what makes the write fail part way through.
            tick(d, "p1", true);
            tick(d, "p3", false);
            d->ButtonOk->click();
            EXPECT_EQ(d->LastResult.Hooked, 0);
            EXPECT_FALSE(d->isVisible());
        }));
        EXPECT_EQ(Take(kAlpha), before);
        EXPECT_EQ(Take(kBeta), beforeBeta);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_TRUE(boxes[1].text.contains(c.said)) << boxes[1].text.toStdString();
        EXPECT_TRUE(boxes[1].text.contains("No account was changed."));
    }
}

// Cancel discards the ticks: the store equals the snapshot taken before the dialog opened.
TEST_F(MailIntegrationTest, CancelChangesNothing)
{
    const Snapshot before = Take(kAlpha);
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        tick(d, "0001", true);
        tick(d, "0005", false);
        d->ButtonCancel->click();
    }));
    EXPECT_EQ(Take(kAlpha), before);
}

// The default value of HKEY_LOCAL_MACHINE\Software\Clients\Mail names the default client, and the
// dialog's title quotes it.
TEST_F(MailIntegrationTest, CaptionNamesTheDefaultMailClient)
{
    const QByteArray name = "Beta Post";
    ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Clients\\Mail", "", &name));
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        EXPECT_EQ(d->windowTitle(), "Mail Client Integration (the PC's default is: Beta Post)");
    }));
}

// The label stays hidden while descriptions can be read. It has one text for files that exist but
// cannot be read and another for no files at all. Both end with the same advice for setting an
// account up by hand, which quotes the window's server port.
TEST_F(MailIntegrationTest, NoDescriptionsListNoAccountsAndSaySo)
{
    const QString plugins = QDir::toNativeSeparators(dir.filePath("Plugins"));
    const QString byHand = ", so no mail client account can be listed. Description files go into that folder. Linux "
                           "mail clients keep their accounts in files of their own: set the account up in the mail "
                           "client by hand (POP3 server 127.0.0.1, port "
        + form->EditServerPort->text() + ", user name user#pop.example.org, your real password).";
    // Described clients: no word of it.
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) { EXPECT_FALSE(d->LabelNoDescriptions->isVisible()); }));
    // A description that cannot be read (a newer format), then none at all.
    QDir(dir.filePath("Plugins")).removeRecursively();
    QDir(dir.path()).mkdir("Plugins");
    addFile("Newer.int", "[Main]\nVersion=2\nMailClient=Newer\nBaseKey=Software\\Beta\\Profiles\nServerKey=server\n");
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        EXPECT_EQ(d->ListViewMailClients->topLevelItemCount(), 0);
        EXPECT_TRUE(d->LabelNoDescriptions->isVisible());
        EXPECT_EQ(d->LabelNoDescriptions->text().toStdString(),
                  ("No mail client description file (*.int) in " + plugins + " could be read" + byHand).toStdString());
    }));
    QDir(dir.filePath("Plugins")).removeRecursively();
    ASSERT_TRUE(withDialog([&](TMailIntegrationForm* d) {
        EXPECT_EQ(d->ListViewMailClients->topLevelItemCount(), 0);
        EXPECT_TRUE(d->LabelNoDescriptions->isVisible());
        EXPECT_EQ(d->LabelNoDescriptions->text().toStdString(),
                  ("No mail client description file (*.int) was found in " + plugins + byHand).toStdString());
    }));
    const QString folder = QDir::currentPath();
    EXPECT_EQ(QDir::currentPath(), folder);
}

// Versions 0 and 1 give S_OK, version 2 gives S_FALSE, and a missing Version key or a missing
// [Main] section gives E_FAIL. MailClient is filled only in the S_OK cases.
TEST(MailClientDescriptionFile, VersionDecidesWhetherItIsRead)
{
    QTemporaryDir dir;
    struct Case {
        const char* text;
        HRESULT result;
    } cases[] = {
        {"[Main]\nVersion=1\nMailClient=A\nBaseKey=K\n", S_OK},
        {"[Main]\nVersion=0\nMailClient=A\n", S_OK},
        {"[Main]\nVersion=2\nMailClient=A\n", S_FALSE},
        {"[Main]\nMailClient=A\n", E_FAIL},
        {"[Other]\nVersion=1\n", E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QFile f(dir.filePath("x.int"));
        // Truncate, so that a shorter case text does not keep the tail of the case before it.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        f.close();
        MailClientDescription d;
        EXPECT_EQ(LoadIntegrationFile(f.fileName(), &d), c.result);
        EXPECT_EQ(d.MailClient, c.result == S_OK ? QByteArray("A") : QByteArray());
    }
}

} // namespace
