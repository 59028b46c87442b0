// The black and white lists through the main window against a private
// dovecot: the senders of selected messages go into their list group (with
// and without the domain-only choice), the group is chosen or made in the
// list dialog, found missing after a rename, or only assigned (Shift); a
// sender already listed is reported; and the next poll judges the listed
// senders' new messages as their list says, also with the starter rules,
// whose list groups the keys of the commands fill without a question.
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "classify/rules_file.h"
#include "dovecot_fixture.h"
#include "poll_support.h"
#include "ui/select_list_node_dialog.h"
#include "ui/virtual_rule_tree.h"
#include "shortcut_input.h"

#include <QApplication>

#include <sys/stat.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

namespace {

QByteArray Mail(const char* from, const char* subject, const QByteArray& moreLines = {})
{
    return QByteArray("From: ") + from + "\nTo: alice@example.net\nSubject: " + subject + "\n" + moreLines
        + "\nText.\n";
}

const char kRules[] = "Spam signs | OR | any of the following | Spam | 0\n"
                      "  Subject | contains | *offer* | Spam | 70\n";

// What the test does with the list dialog when it opens, and what it saw.
struct DialogAnswer {
    int result = QDialog::Accepted;
    QString choose;   // an entry of the combo box to select
    QString create;   // a new group's name
    bool domainOnly = false;
};
struct DialogSeen {
    QString caption;
    QString prompt;
    QString ok;
    QStringList entries;
    QString preselected;
    bool domainOnly = false;
};

class ListsDovecotTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        // The starter rules of the build are loaded at start as a new
        // user's program loads them; otherwise the tree holds kRules.
        if (starterRules) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf"), dir.filePath("Default.qzf")));
        }
        PollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        if (!starterRules)
            loadRules(kRules);
        form->RunListDialog = [this](QDialog* d) {
            auto* dialog = static_cast<TSelectBlackOrWhiteNode*>(d);
            DialogSeen s;
            s.caption = dialog->windowTitle();
            s.prompt = dialog->LabelPrompt->text();
            s.ok = dialog->findChild<QPushButton*>("ButtonOK")->text();
            auto* combo = dialog->findChild<QComboBox*>("ComboBoxBranches");
            for (int i = 0; i < combo->count(); ++i)
                s.entries << combo->itemText(i);
            s.preselected = combo->currentText();
            auto* domain = dialog->findChild<QCheckBox*>("CheckBoxDomainOnly");
            s.domainOnly = domain->isChecked();
            seen.push_back(s);
            if (const QString shots = qEnvironmentVariable("TARNOCK_SCREENSHOT_DIR"); !shots.isEmpty())
                dialog->grab().save(shots + QStringLiteral("/list-dialog-%1.png").arg(seen.size()));
            const DialogAnswer a = answers.empty() ? DialogAnswer{QDialog::Rejected, {}, {}, false} : answers.front();
            if (!answers.empty())
                answers.erase(answers.begin());
            if (!a.choose.isEmpty())
                combo->setCurrentIndex(combo->findText(a.choose));
            dialog->findChild<QLineEdit*>("EditCreate")->setText(a.create);
            domain->setChecked(a.domainOnly);
            return a.result;
        };
    }

    VirtualNode* row(const ClientCustomData* a, const char* subject) const
    {
        VirtualStringTree* t = form->VirtualTreeMessages;
        for (VirtualNode* n = t->GetFirstChild(a->AccountNode); n; n = t->GetNextSibling(n))
            if (t->GetNodeData<VTMessageData>(n)->Subject.contains(subject))
                return n;
        ADD_FAILURE() << "no row " << subject;
        return nullptr;
    }
    void select(const ClientCustomData* a, std::initializer_list<const char*> subjects)
    {
        VirtualStringTree* t = form->VirtualTreeMessages;
        t->ClearSelection();
        for (const char* s : subjects)
            t->SetSelected(row(a, s), true);
    }
    bool judgedSpam(const ClientCustomData* a, const char* subject) const
    {
        VirtualNode* n = row(a, subject);
        return n && form->VirtualTreeMessages->CheckState(n) == csCheckedNormal;
    }
    QByteArray rules() const { return FormatRuleTreeText(VirtualRuleTree(form->VirtualTree)); }
    QString status() const { return form->StatusPanels[2]->text(); }

    std::unique_ptr<DovecotFixture> dc;
    std::vector<DialogAnswer> answers;
    std::vector<DialogSeen> seen;
    bool starterRules = false;
};

TEST_F(ListsDovecotTest, SendersGoIntoTheirListsAndTheNextPollJudgesThemSo)
{
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    ASSERT_TRUE(dc->seed("alice",
                         {Mail("Bob <bob@friends.example>", "Special offer for you"),
                          Mail("\"Deals, Inc\" <deals@pills.example>", "Hello there"),
                          Mail("carol@pills.example", "News"), Mail("Ann <ann@work.example>", "Meeting"),
                          Mail("Joe <joe@work.example>", "Minutes")},
                         &why))
        << why.toStdString();
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(judgedSpam(a, "Special offer"));
    EXPECT_FALSE(judgedSpam(a, "Hello there"));

    // No black list yet: asked, then the dialog makes one; with the domain
    // only, two senders of one domain give one rule, the second reported.
    select(a, {"Hello there", "News"});
    answer = IDYES;
    answers = {{QDialog::Accepted, {}, "Black list", true}};
    form->findChild<QAction*>("cmAddToBlackList")->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].text.toStdString(), "Black list branch is not yet assigned. You can do it now by selecting "
                                           "the appropriate node from your rules tree. Proceed?");
    EXPECT_EQ(asked[0].flags, MB_YESNO | MB_ICONQUESTION);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption.toStdString(), "Select a node for the \"Black\" list");
    EXPECT_EQ(seen[0].prompt.toStdString(),
              "Choose one of existing spam branches of your rules tree as the \"Black\" list:");
    EXPECT_EQ(seen[0].entries, (QStringList{"Spam signs", "<do not select or clear current selection>"}));
    EXPECT_EQ(seen[0].ok, "OK");
    EXPECT_EQ(form->FBlackListNode, "Black list");
    EXPECT_TRUE(DomainOnly);
    EXPECT_TRUE(form->FRulesModified);
    EXPECT_EQ(status().toStdString(), "The item for '*@pills.example*' already exists in the black list");
    EXPECT_EQ(rules().toStdString(), std::string(kRules) + "Black list | OR | any of the following | Spam | 90\n"
                                                           "  From | contains | *@pills.example* | Spam | 90\n");

    // Shift: only the group is assigned (the button says "Apply"); a new
    // white list, nothing added.
    select(a, {"Special offer"});
    answers = {{QDialog::Accepted, {}, "White list", false}};
    form->cmAddToWhiteListClick(Qt::ShiftModifier);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].ok, "Apply");
    EXPECT_TRUE(seen[1].domainOnly);
    EXPECT_EQ(seen[1].caption.toStdString(), "Select a node for the \"White\" list");
    EXPECT_EQ(form->FWhiteListNode, "White list");
    EXPECT_FALSE(DomainOnly);
    EXPECT_FALSE(rules().contains("bob@"));

    // The assigned group takes the sender at once; twice is reported.
    form->findChild<QAction*>("cmAddToWhiteList")->trigger();
    EXPECT_EQ(status().toStdString(), "New item '*bob@friends.example*' added to the white list");
    form->findChild<QAction*>("cmAddToWhiteList")->trigger();
    EXPECT_EQ(status().toStdString(), "The item for '*bob@friends.example*' already exists in the white list");
    // Two senders at once are counted.
    select(a, {"Meeting", "Minutes"});
    form->findChild<QAction*>("cmAddToWhiteList")->trigger();
    EXPECT_EQ(status().toStdString(), "In total 2 new items have been added to the white list");
    EXPECT_EQ(seen.size(), 2u);

    // Nothing selected: asked whether to change the settings instead.
    form->VirtualTreeMessages->ClearSelection();
    asked.clear();
    answer = IDNO;
    form->findChild<QAction*>("cmAddToWhiteList")->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].text.toStdString(), "There are no selected messages now and nothing to add to the White "
                                           "list. Do you want to change the White list settings?");
    EXPECT_EQ(seen.size(), 2u);

    // A renamed group is missing: asked for another; No adds nothing.
    VirtualRuleTree tree(form->VirtualTree);
    RuleNode black = FindListGroup(tree, "Black list", kKindSpam);
    SetRuleText(tree.Record(black)->Object, "Blacklist");
    select(a, {"Hello there"});
    asked.clear();
    form->findChild<QAction*>("cmAddToBlackList")->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].text.toStdString(), "The node 'Black list' assigned as the Black list branch is missing in "
                                           "your rules tree. Do you want to assign another one?");
    // Yes: the dialog offers the renamed group, which is chosen.
    answer = IDYES;
    answers = {{QDialog::Accepted, "Blacklist", {}, true}};
    form->findChild<QAction*>("cmAddToBlackList")->trigger();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].preselected, "");
    EXPECT_EQ(form->FBlackListNode, "Blacklist");
    EXPECT_EQ(status().toStdString(), "The item for '*@pills.example*' already exists in the black list");
    // A cancelled dialog changes nothing.
    form->FBlackListNode = "Gone";
    answers = {{QDialog::Rejected, {}, {}, false}};
    form->findChild<QAction*>("cmAddToBlackList")->trigger();
    EXPECT_EQ(form->FBlackListNode, "Gone");
    form->FBlackListNode = "Blacklist";

    EXPECT_EQ(rules().toStdString(), std::string(kRules) + "Blacklist | OR | any of the following | Spam | 90\n"
                                                           "  From | contains | *@pills.example* | Spam | 90\n"
                                                           "White list | OR | any of the following | Mail | 90\n"
                                                           "  From | contains | *bob@friends.example* | Mail | 90\n"
                                                           "  From | contains | *ann@work.example* | Mail | 90\n"
                                                           "  From | contains | *joe@work.example* | Mail | 90\n");

    // The next poll judges new mail of those senders as the lists say: an
    // offer from Bob is mail, a greeting from the pills domain is spam.
    ASSERT_TRUE(dc->seed("alice", {Mail("Bob <bob@friends.example>", "Another offer"),
                                   Mail("Sales <sales@pills.example>", "Hi again"),
                                   Mail("Ann <ann@work.example>", "Offer of a lift")},
                         &why))
        << why.toStdString();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_FALSE(judgedSpam(a, "Another offer"));
    EXPECT_TRUE(judgedSpam(a, "Hi again"));
    EXPECT_FALSE(judgedSpam(a, "Offer of a lift"));
    auto header = [&](const char* subject) {
        return readFile(a->Folder + HeaderFileName(form->VirtualTreeMessages->GetNodeData<VTMessageData>(
                                                                    row(a, subject))->Uidl));
    };
    EXPECT_TRUE(header("Another offer").contains("Mail Group Rule [OR] 'White list' triggered"));
    EXPECT_TRUE(header("Hi again").contains("Spam Group Rule [OR] 'Blacklist' triggered"));
    EXPECT_TRUE(header("Hi again").contains("X-Tarnock-AutoDecision:  1.00"));
}

// A sender's own "*" cannot list its whole domain: the rule holds "~" in
// its place and still judges that sender's next message, but not another
// sender of the domain. The status bar shows such texts as plain text.
TEST_F(ListsDovecotTest, ASendersWildcardsDoNotWidenItsListRule)
{
    TARNOCK_REQUIRE_DOVECOT();
    QString why;
    dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    ASSERT_TRUE(dc->seed("alice", {Mail("Star <*@mail.example>", "An offer"), Mail("<b>Shop</b>", "Deals")}, &why))
        << why.toStdString();
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_TRUE(judgedSpam(a, "An offer"));

    form->FWhiteListNode = "White list";
    form->FBlackListNode = "Black list";
    VirtualRuleTree tree(form->VirtualTree);
    AddListGroup(tree, "White list", kKindMail);
    AddListGroup(tree, "Black list", kKindSpam);
    select(a, {"An offer"});
    form->findChild<QAction*>("cmAddToWhiteList")->trigger();
    EXPECT_EQ(status().toStdString(), "New item '*<~@mail.example*' added to the white list");
    form->findChild<QAction*>("cmAddToWhiteList")->trigger();
    EXPECT_EQ(status().toStdString(), "The item for '*<~@mail.example*' already exists in the white list");
    select(a, {"Deals"});
    form->findChild<QAction*>("cmAddToBlackList")->trigger();
    EXPECT_EQ(status().toStdString(), "New item '* <b>Shop</b>*' added to the black list");
    EXPECT_EQ(form->StatusPanels[2]->textFormat(), Qt::PlainText);
    if (const QString shots = qEnvironmentVariable("TARNOCK_SCREENSHOT_DIR"); !shots.isEmpty())
        form->statusBar()->grab().save(shots + QStringLiteral("/list-status.png"));
    EXPECT_EQ(rules().toStdString(), std::string(kRules) + "White list | OR | any of the following | Mail | 90\n"
                                                           "  From | contains | *<~@mail.example* | Mail | 90\n"
                                                           "Black list | OR | any of the following | Spam | 90\n"
                                                           "  From | contains | * <b>Shop</b>* | Spam | 90\n");

    ASSERT_TRUE(dc->seed("alice", {Mail("Star <*@mail.example>", "Second offer"),
                                   Mail("Eve <eve@mail.example>", "Offer from Eve")},
                         &why))
        << why.toStdString();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    EXPECT_FALSE(judgedSpam(a, "Second offer"));
    EXPECT_TRUE(judgedSpam(a, "Offer from Eve"));
}

// The starter rules of the build, as a new user's program has them: Ctrl+H
// and Ctrl+K on a message row put its sender into the starter's list group
// at once, and the next poll judges that sender's new mail by the list, as
// the help says: the black list holds everything but delivery reports; the
// white list, one rule of likelihood 90, outweighs one sign of spam but not
// two strong ones.
class StarterListsTest : public ListsDovecotTest {
protected:
    StarterListsTest() { starterRules = true; }

    void showWindow()
    {
        form->resize(900, 600);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return form->isActiveWindow(); }));
    }
    // Ctrl+K or Ctrl+H on the selected row of the message list.
    void pressOnRow(const ClientCustomData* a, const char* subject, Qt::Key key)
    {
        select(a, {subject});
        static_cast<QWidget*>(form->VirtualTreeMessages)->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return form->VirtualTreeMessages->hasFocus(); }));
        EXPECT_TRUE(input::PressKeyWithShortcuts(key, Qt::ControlModifier));
    }
};

TEST_F(StarterListsTest, TheKeysFillTheStarterListsAndTheListsJudgeTheSendersNextMail)
{
    TARNOCK_REQUIRE_DOVECOT();
    const QByteArray report = "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b1\"\n";
    QString why;
    dc = DovecotFixture::start({{"alice", "alicepw"}}, &why);
    ASSERT_TRUE(dc) << why.toStdString();
    ASSERT_TRUE(dc->seed("alice",
                         {Mail("Pal <pal@friend.example>", "Lunch"), Mail("Pest <pest@pest.example>", "Hello"),
                          Mail("Mail Delivery System <MAILER-DAEMON@mx.example.net>", "Undelivered Mail", report)},
                         &why))
        << why.toStdString();
    ClientCustomData* a = addAccount("alice", "alicepw", dc->port());
    ASSERT_TRUE(a);
    ASSERT_TRUE(runPass()) << clientLog().constData();

    showWindow();
    pressOnRow(a, "Lunch", Qt::Key_H);
    EXPECT_EQ(status().toStdString(), "New item '*pal@friend.example*' added to the white list");
    pressOnRow(a, "Hello", Qt::Key_K);
    EXPECT_EQ(status().toStdString(), "New item '*pest@pest.example*' added to the black list");
    pressOnRow(a, "Undelivered Mail", Qt::Key_K);
    EXPECT_EQ(status().toStdString(), "New item '*MAILER-DAEMON@mx.example.net*' added to the black list");
    // No question, no dialog: the starter's groups are the lists.
    EXPECT_TRUE(asked.isEmpty()) << asked[0].text.toStdString();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(form->FWhiteListNode, "White list");
    EXPECT_EQ(form->FBlackListNode, "Black list");
    EXPECT_TRUE(rules().endsWith("Black list | OR | any of the following | Spam | 0\n"
                                 "  From | contains | *pest@pest.example* | Spam | 90\n"
                                 "  From | contains | *MAILER-DAEMON@mx.example.net* | Spam | 90\n"
                                 "White list | OR | any of the following | Mail | 0\n"
                                 "  From | contains | *pal@friend.example* | Mail | 90\n"))
        << rules().toStdString();

    const QByteArray reply = "In-Reply-To: <20020902.1@example.net>\n";
    const struct {
        const char* name;
        const char* from;
        const char* subject;  // names the row
        QByteArray moreLines;
        bool held;
    } cases[] = {
        {"white list, one sign: a Date without a time zone", "Pal <pal@friend.example>", "Tickets",
         "Date: Fri, 23 Aug 2002 19:27:52\n", false},
        {"white list, a reply that names a spam word", "Pal <pal@friend.example>", "Re: work from home?", reply, false},
        {"white list, two spam words: held", "Pal <pal@friend.example>", "ADV: make money", {}, true},
        {"black list, nothing else", "Pest <pest@pest.example>", "Greetings", {}, true},
        {"black list, a reply", "Pest <pest@pest.example>", "Re: Hello", reply, true},
        {"black list, a delivery report: delivered",
         "Mail Delivery System <MAILER-DAEMON@mx.example.net>", "Returned mail", report, false},
    };
    std::vector<QByteArray> next;
    for (const auto& c : cases)
        next.push_back(Mail(c.from, c.subject, c.moreLines));
    ASSERT_TRUE(dc->seed("alice", next, &why)) << why.toStdString();
    ASSERT_TRUE(runPass()) << clientLog().constData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualNode* n = row(a, c.subject);
        ASSERT_TRUE(n);
        EXPECT_EQ(judgedSpam(a, c.subject), c.held)
            << "likelihood " << form->VirtualTreeMessages->GetNodeData<VTMessageData>(n)->Likelihood;
    }
}

// The exit save writes the rules that the list commands changed, and the
// settings, readable by the user alone, also where the rules file beside
// the program was readable by all.
TEST_F(StarterListsTest, TheSavedRulesWithTheListedSendersAreTheOwnersAlone)
{
    const auto mode = [this](const char* name) {
        struct stat st {};
        return ::stat(QFile::encodeName(dir.filePath(QString::fromLatin1(name))).constData(), &st) == 0
            ? st.st_mode & 07777
            : 0u;
    };
    // A program folder unpacked with the rules file readable by all.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath("Default.qzf")).constData(), 0644), 0);
    ClientCustomData* a = addAccount("alice", "alicepw", 1);
    ASSERT_TRUE(a);
    VirtualNode* n = addMessageRow(a, "u1", "From: Pal <pal@friend.example>\r\nSubject: Lunch\r\n\r\n");
    data(n)->From = "Pal <pal@friend.example>";
    data(n)->Subject = " Lunch";
    showWindow();
    pressOnRow(a, "Lunch", Qt::Key_H);
    EXPECT_EQ(status().toStdString(), "New item '*pal@friend.example*' added to the white list");
    ASSERT_TRUE(form->FormCloseQuery());

    const RulesFileContent saved = ReadRulesFile(dir.filePath("Default.qzf"));
    ASSERT_EQ(saved.status, RulesFileStatus::Ok);
    RuleTree tree;
    tree.LoadFromStream(saved.stream);
    EXPECT_TRUE(FormatRuleTreeText(tree).contains("  From | contains | *pal@friend.example* | Mail | 90\n"));
    EXPECT_EQ(mode("Default.qzf"), 0600u);
    EXPECT_EQ(mode("TarnockS.ini"), 0600u);
}

} // namespace
