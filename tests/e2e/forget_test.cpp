// Forgetting against a private dovecot: messages wiped out on the server and
// in the cache, an account withdrawn from the program, and the spam abuse
// template, which reaches the mail client as a mail of its mailbox.
#include "message_commands_support.h"

#include "proxy/stored_header.h"

#include <QDir>

namespace {

const QByteArray kOne = TestMail("one");
const QByteArray kTwo = TestMail("two");
const QByteArray kThree = TestMail("three");
const QByteArray kFour = TestMail("four");

class ForgetTest : public MessageCommandsTest {};

TEST_F(ForgetTest, WipeOutRemovesTheMessagesOnTheServerAndInTheCache)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {kOne, kTwo, kThree, kFour}}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    automaticMode();
    ASSERT_TRUE(runPass());
    ASSERT_EQ(files(a, "Msg-").size(), 4);
    VirtualNode* two = row(a, "two");
    VirtualNode* three = row(a, "three");
    ASSERT_TRUE(two && three);
    const QList<QByteArray> gone = {headerFile(a, two), messageFile(a, two), headerFile(a, three),
                                    messageFile(a, three)};
    select({two, three});

    // No: nothing happens.
    answer = IDNO;
    ASSERT_TRUE(popupCommand("cmForget"));
    EXPECT_EQ(asked.size(), 1);
    expectAsked(0, "Are you sure you want remove selected items both from the local cache and the remote server?",
                MB_YESNO | MB_ICONQUESTION);
    EXPECT_FALSE(form->AdHocSessionActive());
    EXPECT_FALSE(AdHocRemoveFromCache);

    // Yes: asked once (the remote deletion asks nothing more).
    answer = IDYES;
    const std::int32_t remaining = a->RemainingCount;
    ASSERT_TRUE(popupCommand("cmForget"));
    EXPECT_EQ(asked.size(), 2);
    ASSERT_TRUE(waitUntilIdle()) << clientLog().constData();
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 2; }));
    EXPECT_EQ(form->VirtualTreeMessages->ChildCount(a->AccountNode), 2);
    EXPECT_FALSE(row(a, "two"));
    EXPECT_FALSE(row(a, "three"));
    for (const QByteArray& f : gone)
        EXPECT_FALSE(exists(f)) << f.constData();
    EXPECT_EQ(files(a, "Msg-").size(), 2);
    EXPECT_EQ(files(a, "Hdr-").size(), 2);
    EXPECT_EQ(a->RemainingCount, std::max(0, remaining - 2));

    // From a report page the same command asks nothing.
    RemoteOpBusy = true;
    select({row(a, "four")});
    ASSERT_TRUE(popupCommand("cmForget"));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(RemoteOpBusy) << "cleared once the job has started";
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(WaitUntil([&] { return dc->storedCount("alice") == 1; }));
    EXPECT_FALSE(row(a, "four"));
}

TEST_F(ForgetTest, WithdrawAccountForgetsTheAccountAndTouchesNoFile)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {kOne, kTwo}}, {"bob", {kThree}}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ClientCustomData* b = account("bob");
    ASSERT_TRUE(a && b);
    automaticMode();
    ASSERT_TRUE(runPass());
    // A file beside the cache root, and the whole program folder as it is.
    QFile outside(dir.filePath(QStringLiteral("outside.txt")));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("keep me");
    outside.close();
    const auto before = Snapshot(dir.path());
    VirtualStringTree* tree = form->VirtualTreeMessages;

    // While an account is busy the command is not offered, and run anyway
    // it refuses with the busy text and changes nothing.
    a->Busy = true;
    tree->SetFocusedNode(a->AccountNode);
    ASSERT_TRUE(WaitUntil([&] { return form->FNetworkBusy; }));
    EXPECT_FALSE(popupCommand("cmForgetAccount"));
    form->cmForgetAccountClick();
    EXPECT_EQ(status(2), QStringLiteral("Server or client is busy, please wait until current operation ends"));
    EXPECT_EQ(AccountList->AccountCount(), 2);
    a->Busy = false;

    // On a message row it is not offered, and run anyway forgets nothing.
    tree->SetFocusedNode(row(a, "one"));
    ASSERT_TRUE(WaitUntil([&] { return !form->FNetworkBusy; }));
    EXPECT_FALSE(popupCommand("cmForgetAccount"));
    form->cmForgetAccountClick();
    EXPECT_EQ(AccountList->AccountCount(), 2);

    tree->SetFocusedNode(a->AccountNode);
    ASSERT_TRUE(popupCommand("cmForgetAccount"));
    EXPECT_EQ(AccountList->AccountCount(), 1);
    EXPECT_EQ(AccountList->AccountAt(0), b);
    EXPECT_EQ(tree->RootNodeCount(), 1);
    EXPECT_EQ(tree->GetFirstChild(nullptr), b->AccountNode);
    EXPECT_EQ(tree->ChildCount(b->AccountNode), 1);
    // The cache keeps the account's folder: no file anywhere was touched.
    EXPECT_EQ(Snapshot(dir.path()), before);

    // The next pass polls bob alone.
    ASSERT_TRUE(runPass());
    EXPECT_EQ(logCount("POP3 session opened at "), 3);

    // Logging in again makes the account anew over the same cache folder:
    // its cached mail is served at once.
    QList<QByteArray> got = fetchWithPoplib("alice");
    std::sort(got.begin(), got.end());
    QList<QByteArray> want = {AsServed(kOne), AsServed(kTwo)};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    EXPECT_EQ(AccountList->AccountCount(), 2);
}

TEST_F(ForgetTest, SpamAbuseTemplateReachesTheMailboxAsMail)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QByteArray spam = "Return-Path: <bulk@spam.example>\nReceived: from spam.example by mx\nFrom: Bulk "
                            "<bulk@spam.example>\nTo: alice@example.net\nSubject: Cheap watches\n\nBuy now.\n";
    ASSERT_TRUE(startDovecot({{"alice", {kOne, spam}}}));
    ASSERT_TRUE(startLocalServer());
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    automaticMode();
    ASSERT_TRUE(runPass());
    VirtualNode* watches = row(a, "watches");
    ASSERT_TRUE(watches);
    tree()->SetFocusedNode(watches);

    // Without an address to report to the command is not offered.
    EXPECT_FALSE(popupCommand("cmSpamAbuse"));
    form->cmSpamAbuseClick();
    EXPECT_TRUE(asked.isEmpty());

    form->FSpamAbuseAddress = "abuse@example.org";
    ASSERT_TRUE(popupCommand("cmSpamAbuse"));
    EXPECT_EQ(asked.size(), 1);
    expectAsked(0,
                "The spam abuse template successfully created. Fetch new mail from your e-mail client application "
                "to get the template.",
                MB_OK | MB_ICONWARNING);
    const QByteArray templatePath = messageFile(a, watches) + ".abuse.txt";
    const QByteArray text = readFile(templatePath);
    EXPECT_TRUE(text.contains("\r\nFrom: \"Tarnock\" <abuse@example.org>\r\nTo: \"Tarnock user\"\r\n"
                              "Subject: Spam Abuse\r\n"));
    // The header as the cache keeps it, up to its empty line.
    const QByteArray header = readFile(headerFile(a, watches));
    EXPECT_TRUE(text.endsWith("=== The header of the spam message begins ===\r\n"
                              + header.left(header.indexOf("\r\n\r\n") + 2)
                              + "=== The header of the spam message ends ===\r\n"))
        << text.constData();

    // Once there, it is not made again.
    ASSERT_TRUE(popupCommand("cmSpamAbuse"));
    EXPECT_EQ(asked.size(), 2);
    expectAsked(1,
                "The spam abuse template does already exist. Fetch new mail from your e-mail client application to "
                "get the template.",
                MB_OK | MB_ICONWARNING);
    EXPECT_EQ(readFile(templatePath), text);

    // The mail client fetches it with the mail.
    QList<QByteArray> got = fetchWithPoplib("alice");
    std::sort(got.begin(), got.end());
    QList<QByteArray> want = {AsServed(kOne), AsServed(spam), text};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST_F(ForgetTest, TemplateThatCannotBeMadeIsReported)
{
    TARNOCK_REQUIRE_DOVECOT();
    ASSERT_TRUE(startDovecot({{"alice", {kOne}}}));
    ClientCustomData* a = account("alice");
    ASSERT_TRUE(a);
    automaticMode();
    ASSERT_TRUE(runPass());
    VirtualNode* one = row(a, "one");
    ASSERT_TRUE(one);
    // The account's folder has gone from under the program.
    ASSERT_EQ(DeleteFolderTree(a->Folder), 0);
    ASSERT_TRUE(QDir().rmdir(QFile::decodeName(a->Folder)));
    form->FSpamAbuseAddress = "abuse@example.org";
    tree()->SetFocusedNode(one);
    ASSERT_TRUE(popupCommand("cmSpamAbuse"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].text.startsWith(QStringLiteral("The spam abuse template could not be created: ")))
        << asked[0].text.toStdString();
    EXPECT_EQ(asked[0].flags, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(logCount(": The spam abuse template could not be created: "), 1);
    EXPECT_FALSE(QDir(QFile::decodeName(a->Folder)).exists());
}

} // namespace
