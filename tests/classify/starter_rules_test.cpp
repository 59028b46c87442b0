// The starter rules beside the program (Default.qzf, made by the build from
// classify/starter/default_rules.txt): hand-written headers of spam and of
// mail go the way a polled header goes, with the text library and the
// shipped plug-ins, and each gets the verdict its rules promise.
#include "bound_text_library.h"
#include "received_message.h"

#include "classify/rule_lists.h"
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "classify/rules_file.h"

#include <gtest/gtest.h>

#include <QFile>

#include <span>

namespace {

class StarterRules : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. It creates the library, then the host
    // application, then loads the plug-ins from the build's binary directory, which also holds
    // Default.qzf.
    static void SetUpTestSuite()
    {
        text_ = new BoundTextLibrary();
        CreateHostApplication();
        LoadPlugins(QByteArray(TARNOCK_BIN_DIR));
    }
    // Undoes SetUpTestSuite in reverse order: the plug-ins first, then the host application, then
    // the library. The library pointer is then reset to null.
    static void TearDownTestSuite()
    {
        UnloadPlugins();
        DestroyHostApplication();
        delete text_;
        text_ = nullptr;
    }

    // Each test first checks that the library is bound and that both plug-ins were loaded. Without
    // these checks, a wrong verdict from a setup problem would look like a fault in the rules.
    void SetUp() override
    {
        ASSERT_TRUE(text_->bound());
        ASSERT_NE(FindPluginInfo("BlankPeriodSignature"), nullptr);
        ASSERT_NE(FindPluginInfo("RegularityInCertainCharOccurrences"), nullptr);
        // ASSERT stops the test if the read is not Ok, so LoadFromStream is never given the stream
        // of a missing or damaged file.
        const RulesFileContent file = ReadRulesFile(QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf"));
        ASSERT_EQ(file.status, RulesFileStatus::Ok);
        tree_.LoadFromStream(file.stream);
    }

    // Finds a top-level group by its shown text, looking only at the root's direct children, and
    // returns the first one whose text equals name. On a miss it records a non-fatal failure and
    // returns nullptr, so callers assert on the result before using it.
    RuleTree::Node* topGroup(const char* name)
    {
        for (const auto& n : tree_.RootNode()->children)
            if (RuleText(n->data.Object) == name)
                return n.get();
        ADD_FAILURE() << "no group " << name;
        return nullptr;
    }

    // Belongs to the suite: created in SetUpTestSuite, deleted in TearDownTestSuite.
    static BoundTextLibrary* text_;
    // The tree each test classifies against, fresh for every test.
    RuleTree tree_;
};

BoundTextLibrary* StarterRules::text_ = nullptr;

// A message of the usual lines, with the lines given replacing or adding to
// them ("Name:" alone drops that line).
QByteArray Message(std::initializer_list<const char*> lines)
{
    // The baseline is an ordinary note between two people, and it passes as mail. Each case
    // changes only the lines it names, so a verdict can be traced to those lines.
    QList<QByteArray> header = {
        "Return-Path: <anna@mail.example.org>",
        "Received: from mail.example.org (mail.example.org [192.0.2.7]) by mx.example.net with ESMTP id 4F2A1;"
        " Tue, 3 Sep 2002 10:15:02 +0200",
        "From: Anna Berg <anna@mail.example.org>",
        "To: Bob <bob@example.net>",
        "Subject: Saturday",
        "Date: Tue, 3 Sep 2002 10:14:55 +0200",
        "Message-ID: <20020903081455.GA1234@mail.example.org>",
        "MIME-Version: 1.0",
        "Content-Type: text/plain; charset=us-ascii",
    };
    for (const char* given : lines) {
        const QByteArray line(given);
        // The key is the name up to and including the first colon, lowercased. Matching ignores
        // case, and the colon means a name matches only a whole header name: "Message:" would not
        // match "Message-ID:".
        const QByteArray name = line.left(line.indexOf(':') + 1).toLower();
        bool replaced = false;
        // Only the first line with that name is replaced or dropped; the baseline holds each name
        // once.
        for (qsizetype i = 0; i < header.size(); ++i)
            if (header[i].toLower().startsWith(name)) {
                // A line that is only its name, once trimmed, drops the existing line:
                // "MIME-Version:" removes "MIME-Version: 1.0". The comparison takes both sides
                // from the given line, so any spelling of the name works.
                if (line.trimmed() == line.left(name.size()))
                    header.removeAt(i);
                else
                    header[i] = line;
                replaced = true;
                break;
            }
        // A name that is not in the baseline is appended after Content-Type, even when it has no
        // value. So "X-Spam-Flag:" adds an empty X-Spam-Flag line, which one delivery report case
        // depends on.
        if (!replaced)
            header.append(line);
    }
    // Lines are joined with CRLF, and the blank line ends the header before a one-line body. A
    // given line may hold its own CRLF and tab, which keeps a folded header as a single entry.
    return header.join("\r\n") + "\r\n\r\nSee you then.\r\n";
}

// One named expectation. The name goes into SCOPED_TRACE, and spam says whether the message must
// be held.
struct Case {
    const char* name;
    QByteArray message;
    bool spam;
};

// Each case is classified on its own, so one failure does not hide the others. A failure prints
// the likelihood and the classifier's trace, one step per line, to show which rules fired.
void ExpectVerdicts(std::span<const Case> cases, const RuleTreeView& tree)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReceivedVerdict v = ClassifyReceivedMessage(c.message, "1", tree);
        EXPECT_EQ(HeldAsSpam(v), c.spam) << "likelihood " << v.result.likelihood << "\n"
                                         << v.trace.join('\n').toStdString();
    }
}

TEST_F(StarterRules, SortsHandWrittenSpamAndMail)
{
    // Many mail cases stand beside a spam case they nearly repeat, so the rules are tested on both
    // sides of their edges. Examples: zone -1000 against -1600, a free mailbox without money talk,
    // and a reply with one sign against one with two.
    const Case cases[] = {
        // Spam, one group after the other.
        {"the ADV: label", Message({"Subject: ADV: Lowest rates on term life"}), true},
        {"pills in the Subject", Message({"Subject: Cheap V1agra shipped overnight"}), true},
        {"a Subject padded before its tag", Message({"Subject: Special offer inside            qzkfw"}), true},
        {"a spaced-out Subject", Message({"Subject: F R E E C A S H"}), true},
        {"a time zone that does not exist", Message({"Date: Wed, 28 Aug 2002 20:22:21 -1600"}), true},
        {"a year written 0102", Message({"Date: Sun, 25 Aug 0102 03:37:45 +1100"}), true},
        {"a Date without a time zone", Message({"Date: Fri, 23 Aug 2002 19:27:52"}), true},
        {"a Message-ID without @", Message({"Message-ID: <39895881_74317521>"}), true},
        {"a made-up To address", Message({"To: <Undisclosed.Recipients@mx.example.net>"}), true},
        {"HTML alone from a free mailbox",
         Message({"From: Great Deals <deals4u@yahoo.com>", "Content-Type: text/html; charset=iso-8859-1"}), true},
        {"money talk from a free mailbox",
         Message({"From: Dr. John Okoro <j.okoro@hotmail.com>", "Subject: Transfer of funds"}), true},
        {"money talk from a free mailbox, the bare address", Message({"From: j.okoro@mail.com", "Subject: Urgent"}),
         true},
        {"money talk from a free mailbox, the address in brackets",
         Message({"From: John <j.okoro@email.com>", "Subject: Urgent"}), true},
        {"replies asked to a free mailbox", Message({"Reply-To: offers@excite.com"}), true},
        {"bulk mail software", Message({"X-Mailer: QuickSender 1.05"}), true},
        {"a made-up MIME boundary",
         Message({"Content-Type: multipart/mixed; boundary=\"----=_NextPart_000_00B4_26B74D8A.B2187A61\""}), true},
        {"a charset of a script most readers cannot read", Message({"Content-Type: text/plain; charset=\"gb2312\""}),
         true},
        {"flagged by the server's filter", Message({"X-Spam-Flag: YES"}), true},
        {"a reply with two signs at once",
         Message({"Subject: Re: ADV: work from home", "In-Reply-To: <1@mail.example.org>",
                  "Date: Wed, 28 Aug 2002 20:22:21 -1900"}),
         true},

        // Mail.
        {"a note from a friend", Message({}), false},
        {"a note from a friend's free mailbox", Message({"From: Anna <anna.berg@yahoo.com>"}), false},
        {"a mailing list post",
         Message({"Subject: [lug] Kernel 2.4.19 and ISDN cards", "List-Id: Linux users <lug.example.org>",
                  "Precedence: bulk"}),
         false},
        {"a shop's HTML newsletter",
         Message({"From: Example Books <news@books.example.com>", "Subject: Save $20 on our autumn titles!",
                  "Content-Type: text/html; charset=iso-8859-1", "X-Mailer: Newsletter Pro 2.1"}),
         false},
        {"an HTML message in parts from a mail program",
         Message({"Content-Type: multipart/alternative; boundary=\"----=_NextPart_000_0037_01C24D21.FF37C620\"",
                  "X-Mailer: Microsoft Outlook Express 6.00.2600.0000"}),
         false},
        {"a software notice full of version numbers",
         Message({"Subject: CVS: tools configure,1.1.2.1,1.1.2.2 configure.in,1.1.2.1,1.1.2.2"}), false},
        {"a reply that fired one sign",
         Message({"Subject: Re: work from home tomorrow?", "In-Reply-To: <20020902@mail.example.org>"}), false},
        {"Russian mail in windows-1251", Message({"Content-Type: text/plain; charset=windows-1251"}), false},
        {"an encoded Subject in a Western charset",
         Message({"Subject: =?iso-8859-1?q?Caf=E9_on_Saturday?="}), false},
        {"a time zone of Hawaii", Message({"Date: Tue, 3 Sep 2002 10:14:55 -1000"}), false},
        {"a newsletter whose list software indents the Subject",
         Message({"Subject:       Word of the Day -- 17 Aug 02", "From: Words <words@words.example.org>"}), false},
        {"an HTML newsletter from a numbered sender address",
         Message({"From: \"Tech Tips\" <body_216095411795471888@news.example.com>",
                  "Content-Type: text/html; charset=us-ascii", "MIME-Version:", "X-Priority: 1"}),
         false},
        {"an AOL member's HTML mail", Message({"From: Gina <gina201@aol.com>", "Content-Type: text/html"}), false},
        {"a web mailbox's reply about money",
         Message({"From: Russ <russ.t@hotmail.com>", "Subject: Re: Mail me the money!"}), false},
        // A mail program's boundary holds the time; its first digits grow
        // over the years.
        {"an HTML message in parts from a mail program of today",
         Message({"Content-Type: multipart/alternative;\r\n\tboundary=\"----=_NextPart_000_0001_01DC6D2C.5B3F2A10\""}),
         false},
        {"an HTML message in parts from a mail program in 2030",
         Message({"Content-Type: multipart/alternative; boundary=\"----=_NextPart_000_0001_01E0A1B2.C3D4E5F0\""}),
         false},
        {"a company whose mail domain begins like a free mailbox's",
         Message({"From: Anna Berg <anna@mail.company.example>", "Subject: Investment review",
                  "Content-Type: text/html; charset=utf-8"}),
         false},
        {"a long Subject folded onto a second line",
         Message({"Subject: [users] Problems compiling the kernel module on a fairly recent\r\n    Debian testing "
                  "system",
                  "List-Id: <users.example.org>"}),
         false},
        {"a Russian Subject in UTF-8",
         Message({"Subject: \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBA\xD0\xB0\xD0\xBA "
                  "\xD0\xB4\xD0\xB5\xD0\xBB\xD0\xB0?",
                  "Content-Type: text/plain; charset=utf-8"}),
         false},
        {"a Polish message in ISO-8859-2",
         Message({"Subject: =?iso-8859-2?Q?Zaproszenie_na_spotkanie_w_=B3=F3dzkim_biurze?=",
                  "Content-Type: text/plain; charset=iso-8859-2"}),
         false},
        {"characters the system cannot show",
         Message({"Subject: ?????????????????? - ticket #55606", "Content-Type: text/plain; charset=utf-8"}), false},
    };
    ExpectVerdicts(cases, tree_);
}

// A report that mail the user sent did not arrive is mail, whatever sign of
// spam its odd sender, Date or charset gives, unless the server's filter
// flagged it; a sender that only resembles the mail system's is judged as
// any other. The headers are the forms real reports take.
TEST_F(StarterRules, DeliveryReportsAreMailUnlessTheServerFlaggedThem)
{
    // A delivery status report's Content-Type, folded with CRLF and a tab. Several cases share it,
    // so the report looks the same wherever it is added.
    const char* report = "Content-Type: multipart/report; report-type=delivery-status;\r\n"
                         "\tboundary=\"A216D2D16B.1002185128/mx.example.net\"";
    // Several passing cases carry a sign the first test holds as spam, such as a Date without a
    // time zone, a Message-ID without @, gb2312, or HTML alone from a free mailbox. In these cases
    // only the report's sender or type can be what lets them through.
    const Case cases[] = {
        {"a null sender naming the mail system",
         Message({"From: Mail Delivery System <>", "Subject: Delivery status notification", report}), false},
        {"a null sender naming another mail system, in plain text",
         Message({"From: \"Jetmail System\" <>", "Subject: Mail Error"}), false},
        {"the postmaster as a null sender, a Date without a time zone",
         Message({"From: Postmaster <>", "Subject: Undeliverable: bob@example.net",
                  "Date: Wed, 3 May 2006 00:09:22"}),
         false},
        {"the postmaster in brackets, a Date without a four-digit year",
         Message({"From: \"Postmaster\" <postmaster@mail.example.net>", "Subject: Undeliverable Mail",
                  "Date: Mon,  2 Apr 101 04:20:10 CST"}),
         false},
        {"the postmaster's bare address, a Message-ID without @",
         Message({"From: postmaster@example.net (Automated response)", "Subject: FAILED MAIL",
                  "Message-ID: <N77056c0a550a010202b5c>"}),
         false},
        {"the mail daemon's bare address, in KOI8-R",
         Message({"From: MAILER-DAEMON@mx.example.ru", "Subject: failure notice",
                  "Content-Type: text/plain; charset=koi8-r"}),
         false},
        {"a free mailbox host's mail daemon, HTML alone, no Subject, no Date",
         Message({"From: MAILER-DAEMON@yahoo.com", "Subject:", "Date:", "Content-Type: text/html; charset=\"utf-8\""}),
         false},
        {"the mail daemon in brackets, in Chinese",
         Message({"From: Mail Delivery Subsystem <mailer-daemon@mx.example.cn>", "Subject: Returned mail",
                  "Content-Type: text/plain; charset=gb2312"}),
         false},
        {"a report without a From line", Message({"From:", "Message-ID: <N77056c0a550a010202b5c>", report}), false},
        {"a report the server's filter looked at and passed",
         Message({"From: MAILER-DAEMON@mx.example.ru", "Content-Type: text/plain; charset=koi8-r",
                  "X-Spam-Flag: NO", "X-Spam-Status: No, hits=-2.5 required=5.0 tests=FROM_MAILER_DAEMON"}),
         false},
        {"a report with an empty spam flag",
         Message({"From: MAILER-DAEMON@mx.example.ru", "Content-Type: text/plain; charset=koi8-r", "X-Spam-Flag:"}),
         false},

        // Flagged by the server: held.
        {"a report with the server's spam flag",
         Message({"From: Mail Delivery System <>", report, "X-Spam-Flag: YES"}), true},
        {"a report whose spam status says yes",
         Message({"From: MAILER-DAEMON@mx.example.net (Mail Delivery System)", report,
                  "X-Spam-Status: Yes, hits=8.1 required=5.0"}),
         true},
        {"a report with the server's spam tag in the Subject",
         Message({"From: <postmaster@mx.example.net>", "Subject: [SPAM] Undelivered Mail Returned to Sender",
                  report}),
         true},

        // A sender that only resembles the mail system's.
        {"a null sender without a name", Message({"From: \"\" <>", "Subject: Your order"}), true},
        {"a free mailbox whose name mentions the postmaster",
         Message({"From: Postmaster Deals <deals4u@yahoo.com>", "Content-Type: text/html; charset=iso-8859-1"}),
         true},
        {"a free mailbox whose address begins like the mail daemon's",
         Message({"From: <mailer-daemon.offers@yahoo.com>", "Content-Type: text/html; charset=iso-8859-1"}),
         true},
        {"the postmaster's sender on pills sent to nobody",
         Message({"From: <postmaster@deals.example>", "To:", "Subject: Cheap V1agra shipped overnight"}), true},
        {"a name of the mail system before a real address, money talk",
         Message({"From: Mail Delivery System <j.okoro@hotmail.com>", "Subject: Transfer of funds"}), true},
    };
    ExpectVerdicts(cases, tree_);
}

// Each group is switched off by its check box; the charset group is the one
// a reader of those scripts unticks.
TEST_F(StarterRules, UntickingAGroupLetsItsMailThrough)
{
    // Asserted first, so the later pass can only come from unticking the group.
    const QByteArray chinese = Message({"Content-Type: text/plain; charset=\"gb2312\""});
    ASSERT_TRUE(HeldAsSpam(ClassifyReceivedMessage(chinese, "1", tree_)));
    RuleTree::Node* charsets = topGroup("Charsets you may not read");
    ASSERT_NE(charsets, nullptr);
    // Changes only this test's tree; the next test loads the file again.
    tree_.SetChecked(charsets, false);
    EXPECT_FALSE(HeldAsSpam(ClassifyReceivedMessage(chinese, "1", tree_)));
}

// The list groups come last: a sender the list commands put on the black
// list is held whatever the other rules say, but for delivery reports; one
// on the white list outweighs one sign of spam, not two strong ones nor a
// group whose rules together weigh more. A list rule whose likelihood the
// user cleared decides alone.
TEST_F(StarterRules, ListGroupsJudgeTheirSendersLast)
{
    // The two list groups must be the last two top-level children, black before white. This
    // indexing needs at least two children. A miss in topGroup returns nullptr, which never equals
    // a child, so a renamed group fails here too.
    const size_t count = tree_.RootNode()->children.size();
    ASSERT_EQ(topGroup("Black list"), tree_.RootNode()->children[count - 2].get());
    ASSERT_EQ(topGroup("White list"), tree_.RootNode()->children[count - 1].get());
    std::vector<RuleNodeData*> listRules;
    // Each pair names a list and a sender to add to it. The mailer-daemon entry puts a delivery
    // report's sender on the black list.
    for (const auto& [list, from] : {std::pair{kWhiteList, "<pal@friend.example>"},
                                     std::pair{kBlackList, "<pest@pest.example>"},
                                     std::pair{kBlackList, "<mailer-daemon@mx.example.net>"}}) {
        // The group is looked up by its starter name and kind, as the list commands do it, so the
        // new rules land where a user's would.
        RuleNode group = FindListGroup(tree_, list.starterName, list.kind);
        ASSERT_NE(group, nullptr) << list.starterName;
        // Record gives the data of the added rule. The pointers are kept so the loop below can
        // rewrite each rule's likelihood in place.
        listRules.push_back(tree_.Record(AddListRule(tree_, group, ListRuleValue(from, false), list.kind)));
    }
    const char* report = "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b1\"";
    const char* reply = "In-Reply-To: <1@mail.example.org>";
    // held and heldCleared differ only where clearing changes the verdict. "White list, two spam
    // words" is held at the list likelihood but passes once cleared. The black-listed delivery
    // report passes at first, then is held.
    const struct {
        const char* name;
        QByteArray message;
        bool held;         // with the list rules as the commands make them
        bool heldCleared;  // with their likelihoods cleared
    } cases[] = {
        {"white list, one sign", Message({"From: <pal@friend.example>", "Date: Fri, 23 Aug 2002 19:27:52"}), false,
         false},
        {"white list, the server's spam flag", Message({"From: <pal@friend.example>", "X-Spam-Flag: YES"}), false,
         false},
        {"white list, two weaker signs",
         Message({"From: <pal@friend.example>", "Content-Type: multipart/mixed; "
                                                "boundary=\"----=_NextPart_000_00B4_26B74D8A.B2187A61\""}),
         false, false},
        {"white list, a reply with two spam words",
         Message({"From: <pal@friend.example>", "Subject: Re: ADV: make money", reply}), false, false},
        {"white list, two spam words", Message({"From: <pal@friend.example>", "Subject: ADV: make money"}), true,
         false},
        {"white list, a spaced-out Subject", Message({"From: <pal@friend.example>", "Subject: F R E E C A S H"}), true,
         false},
        {"white list, a Subject padded before its tag",
         Message({"From: <pal@friend.example>", "Subject: Special offer inside            qzkfw"}), true, false},
        {"white list, replies asked to a free mailbox",
         Message({"From: <pal@friend.example>", "Reply-To: pal.deals@hotmail.com"}), false, false},
        {"black list, nothing else", Message({"From: <pest@pest.example>"}), true, true},
        {"black list, a reply", Message({"From: <pest@pest.example>", reply}), true, true},
        {"black list, a web mailbox's reply", Message({"From: <pest@pest.example>", "Subject: Re: Lunch"}), true,
         true},
        {"black list, a delivery report",
         Message({"From: Mail Delivery System <mailer-daemon@mx.example.net>", "Subject: Returned mail", report}),
         false, true},
        {"no list, the same reply", Message({"From: <anna@mail.example.org>", reply}), false, false},
    };
    // The same messages run twice against the same tree: first with the likelihood the list
    // commands give, then with zero.
    for (bool cleared : {false, true}) {
        SCOPED_TRACE(cleared ? "likelihoods cleared" : "likelihood 90");
        // Writes straight into the tree's rule data, so no reload is needed between the two
        // passes.
        for (RuleNodeData* r : listRules)
            r->Likelihood = cleared ? 0 : kListLikelihood;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const ReceivedVerdict v = ClassifyReceivedMessage(c.message, "1", tree_);
            EXPECT_EQ(HeldAsSpam(v), cleared ? c.heldCleared : c.held)
                << "likelihood " << v.result.likelihood << "\n" << v.trace.join('\n').toStdString();
        }
    }
}

// Default.qzf holds what its text source says, and every rule in the source
// stands under a comment that says what it catches.
TEST_F(StarterRules, FileIsBuiltFromItsCommentedSource)
{
    // The text is read from the source directory, so the test compares the built file with the
    // source as it stands now.
    QFile source(QStringLiteral(TARNOCK_SOURCE_DIR "/classify/starter/default_rules.txt"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray text = source.readAll();
    RuleTree parsed;
    QString error;
    // Both trees go through the same formatter, so layout differences between the two files do not
    // count, only their rules.
    ASSERT_TRUE(ParseRuleTreeText(text, parsed, &error)) << error.toStdString();
    EXPECT_EQ(FormatRuleTreeText(tree_), FormatRuleTreeText(parsed));

    // Every rule, and every group inside a group, stands under a comment
    // (shared with the lines right above it); a commented group inside a
    // group speaks for its parts. A top-level group's comment tells what the
    // group is for, not what each of its rules catches.
    bool commented = false;
    // Counts from one, so the failure message names the line as an editor numbers it.
    int number = 0;
    // Splitting on '\n' leaves a '\r' on CRLF lines; trimmed removes it before the checks below.
    for (const QByteArray& raw : text.split('\n')) {
        ++number;
        const QByteArray line = raw.trimmed();
        // A comment line, indented or not, covers the lines after it until a blank line or a new
        // unindented line.
        if (line.startsWith('#')) {
            commented = true;
        } else if (line.isEmpty()) {
            commented = false;
        } else if (!raw.startsWith(' ')) {
            commented = false;
        } else {
            // A run of indented lines under one comment all pass, since nothing in the run clears
            // the flag.
            EXPECT_TRUE(commented) << "line " << number << " has no comment: " << line.toStdString();
        }
    }
}

} // namespace
