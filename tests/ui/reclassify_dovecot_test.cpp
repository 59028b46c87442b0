// Re-classification against a private dovecot: mail polled while no rule
// judged it spam is judged again after a rule was added in the editor, from
// the cache alone. Dovecot keeps running and sees no connection meanwhile;
// the cached files stay as they were.
#include "dovecot_fixture.h"
#include "poll_support.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>

namespace {

QByteArray Mail(const char* from, const char* subject)
{
    return QByteArray("From: ") + from + "\nTo: alice@example.net\nSubject: " + subject + "\n\nText.\n";
}

class ReclassifyDovecotTest : public PollWindowTest {
protected:
    // Lines of dovecot's log about connections to its POP3 login.
    int connections() const { return int(dc->log().count("pop3-login:")); }
    QByteArray cacheDigest(const ClientCustomData* a) const
    {
        QCryptographicHash h(QCryptographicHash::Sha1);
        for (const char* prefix : {"Hdr-", "Msg-"})
            for (const QByteArray& path : files(a, prefix)) {
                h.addData(path);
                h.addData(readFile(path));
                h.addData(QByteArray::number(FileGetAttr(path)));
                h.addData(QByteArray::number(FileAge(path)));
            }
        return h.result().toHex();
    }
    std::unique_ptr<DovecotFixture> dc;
};

TEST_F(ReclassifyDovecotTest, ACachedMailboxIsJudgedAgainWithoutTheServer)
{
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    ASSERT_TRUE(dc->seed("alice",
                         {Mail("Deals <deals@pills.example>", "Cheap pills today"),
                          Mail("Bob <bob@friends.example>", "Lunch"), Mail("ann@work.example", "More pills")},
                         &why))
        << why.toStdString();
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_EQ(files(a, "Msg-").size(), 3) << "no rule: all three are mail";

    // A rule added in the editor.
    auto* field = form->findChild<QComboBox*>("ComboBoxField");
    auto* value = form->findChild<QComboBox*>("EditValue");
    field->setEditText("Subject");
    value->setEditText("*pills*");
    form->findChild<QLineEdit*>("EditLikelihood")->setText("80");
    form->findChild<QPushButton*>("ButtonRuleAdd")->click();
    ASSERT_EQ(form->VirtualTree->TotalCount(), 1);

    // The mailbox in the cache view, then the command.
    form->PageControl->setCurrentWidget(form->TabSheetCache);
    VirtualStringTree* cache = form->VirtualTreeCache;
    VirtualNode* user = nullptr;
    for (VirtualNode* n = cache->GetFirst(); n; n = cache->GetNext(n))
        if (cache->GetNodeLevel(n) == 1 && cache->GetNodeData<VTMessageData>(n)->Subject == "alice")
            user = n;
    ASSERT_TRUE(user);
    cache->SetFocusedNode(user);
    const int before = connections();
    ASSERT_GT(before, 0) << "the first pass shows in the log";
    const QByteArray digest = cacheDigest(a);
    form->cmDebug->setVisible(true);
    form->cmDebug->trigger();
    // Whatever the command could have started would have happened by now.
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(connections(), before) << dc->log().constData();
    EXPECT_EQ(cacheDigest(a), digest);

    VirtualStringTree* list = form->VirtualTreeMessages;
    VirtualNode* account = list->GetFirst();
    ASSERT_TRUE(account);
    EXPECT_EQ(list->GetNodeData<VTMessageData>(account)->Subject, "alice @ 127.0.0.1:" + QByteArray::number(dc->port()));
    EXPECT_EQ(list->ChildCount(account), 3);
    EXPECT_EQ(a->AccountNode, nullptr) << "the account's old row is gone";
    int spam = 0;
    for (VirtualNode* n = list->GetFirstChild(account); n; n = list->GetNextSibling(n)) {
        const VTMessageData* d = list->GetNodeData<VTMessageData>(n);
        const bool pills = d->Subject.contains("pills");
        EXPECT_EQ(list->CheckState(n) == csCheckedNormal, pills) << d->Subject.constData();
        EXPECT_EQ(d->AutoDecision, pills ? 1 : 0) << d->Subject.constData();
        spam += pills ? 1 : 0;
    }
    EXPECT_EQ(spam, 2);
    EXPECT_TRUE(clientLog().contains("Spam Rule 'Subject' 'contains' *pills* triggered [80.00]"));

    // The next pass makes the account's rows again.
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(a->AccountNode);
    EXPECT_EQ(list->ChildCount(a->AccountNode), 3);
}

} // namespace
