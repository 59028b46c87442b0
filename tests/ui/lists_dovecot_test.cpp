// The black and white lists through the main window against a private
// dovecot: the senders of selected messages go into their list group (with
// and without the domain-only choice), the group is chosen or made in the
// list dialog, found missing after a rename, or only assigned (Shift); a
// sender already listed is reported; and the next poll judges the listed
// senders' new messages as their list says.
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "dovecot_fixture.h"
#include "poll_support.h"
#include "ui/select_list_node_dialog.h"
#include "ui/virtual_rule_tree.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

namespace {

QByteArray Mail(const char* from, const char* subject)
{
    return QByteArray("From: ") + from + "\nTo: alice@example.net\nSubject: " + subject + "\n\nText.\n";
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
        PollWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        RuleTree rules;
        QString error;
        ASSERT_TRUE(ParseRuleTreeText(kRules, rules, &error)) << error.toStdString();
        QByteArray stream = rules.SaveToStream();
        QBuffer in(&stream);
        in.open(QIODevice::ReadOnly);
        form->VirtualTree->LoadFromStream(in);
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

} // namespace
