#pragma once
// The rules and headers of the classification benchmarks: a tree of up to
// 500 rules (most of them "contains" with wildcards, the rest of the other
// check types, in OR and AND groups and a white and a black list), realistic
// header lists of which a tenth are spam, and the fnmatch form of the rules'
// patterns that the plain peers match with.
#include "classify/classify_message.h"
#include "classify/rule_tree.h"

#include <QByteArray>

#include <fnmatch.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace benchrules {

// Words of ordinary mail, and the words of spam phrases ("bargain 17"):
// each spam rule looks for one phrase, and a tenth of the messages carry one.
const char* const kWords[] = {
    "meeting", "report", "invoice", "lunch", "project", "update", "offer", "price", "account", "holiday",
    "photos", "weekend", "budget", "review", "urgent", "team", "release", "notes", "schedule", "question",
    "order", "delivery", "shipping", "summer", "minutes", "draft", "agenda", "contract", "travel", "garden",
};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
const char* const kSpamWords[] = {"bargain", "jackpot", "pills", "casino", "lottery", "replica", "prize",
                                  "bonus", "discount", "miracle"};
constexpr int kSpamWordCount = sizeof kSpamWords / sizeof kSpamWords[0];

const char* const kDomains[] = {"example.org", "mail.example.net", "work.example.com", "news.example",
                                "shop.example", "lists.example.org"};
constexpr int kDomainCount = sizeof kDomains / sizeof kDomains[0];

inline QByteArray spamPhrase(int i)
{
    return QByteArray(kSpamWords[i % kSpamWordCount]) + " " + QByteArray::number(i);
}

struct Generator {
    std::mt19937 random{20261214};
    int upTo(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }
    const char* word() { return kWords[upTo(kWordCount)]; }
    QByteArray sentence(int words)
    {
        QByteArray s;
        for (int i = 0; i < words; ++i) {
            if (i)
                s += ' ';
            s += word();
        }
        return s;
    }
    QByteArray address(const QByteArray& domain)
    {
        return QByteArray(word()) + QByteArray::number(upTo(100)) + "@" + domain;
    }
};

// A header list as the intake leaves it: lower-cased names, values with the
// blank after the colon, the program's own fields. A tenth are spam: a spam
// phrase in the subject, and for some a sender of a listed domain; a fifth
// of the others come from a friend.
inline HeaderList makeMessage(Generator& g, int n)
{
    HeaderList l;
    const bool spam = g.upTo(10) == 0;
    QByteArray domain = kDomains[g.upTo(kDomainCount)];
    if (spam && g.upTo(3) == 0)
        domain = "spam" + QByteArray::number(g.upTo(50)) + ".example";
    else if (!spam && g.upTo(5) == 0)
        domain = "friend" + QByteArray::number(g.upTo(50)) + ".example";
    const QByteArray from = g.address(domain);
    QByteArray received;
    for (int i = 0; i < 3; ++i)
        received += " from mx" + QByteArray::number(g.upTo(20)) + "." + kDomains[g.upTo(kDomainCount)]
            + " (mx.example [192.0.2." + QByteArray::number(g.upTo(250)) + "]) by mail.example.net with ESMTPS id "
            + QByteArray::number(1000000 + n) + " for <alice@example.net>; Mon, 14 Dec 2026 10:0"
            + QByteArray::number(i) + ":00 +0000";
    QByteArray subject = g.sentence(3 + g.upTo(6));
    if (spam)
        subject += " " + spamPhrase(g.upTo(400)).toUpper() + "!";
    l.append(HeaderField{"received", received});
    l.append(HeaderField{"return-path", " <" + from + ">"});
    l.append(HeaderField{"from", " " + QByteArray(g.word()).toUpper() + " Sender <" + from + ">"});
    l.append(HeaderField{"to", " alice@example.net"});
    if (g.upTo(4) == 0)
        l.append(HeaderField{"cc", " " + g.address(kDomains[g.upTo(kDomainCount)])});
    l.append(HeaderField{"subject", " " + subject});
    l.append(HeaderField{"date", " Mon, 14 Dec 2026 10:00:00 +0000"});
    l.append(HeaderField{"message-id", " <" + QByteArray::number(n) + "." + QByteArray::number(g.upTo(1 << 20)) + "@"
                                           + domain + ">"});
    l.append(HeaderField{"mime-version", " 1.0"});
    l.append(HeaderField{"content-type", g.upTo(3) ? QByteArray(" text/plain; charset=utf-8")
                                                   : QByteArray(" multipart/alternative; boundary=\"b1\"")});
    if (g.upTo(2) == 0)
        l.append(HeaderField{"x-mailer", " " + QByteArray(g.word()) + "Mailer " + QByteArray::number(g.upTo(9))});
    if (g.upTo(5) == 0)
        l.append(HeaderField{"list-id", " <" + QByteArray(g.word()) + ".lists.example.org>"});
    l.append(HeaderField{"x-tarnock-messageuidl", " " + QByteArray::number(n)});
    l.append(HeaderField{"x-tarnock-delivered-to", " alice@example.net"});
    l.append(HeaderField{"x-tarnock-messagesize", " " + QByteArray::number(1000 + g.upTo(100000))});
    return l;
}

struct Rule {
    const char* object;
    std::int32_t checkType;
    QByteArray value;
    std::uint8_t kind;
    std::int32_t likelihood;
};

// A rule of the mix: most are "contains" with wildcards on Subject, each
// for one spam phrase; the others test what ordinary mail rarely has.
inline Rule makeRule(int i, std::uint8_t kind)
{
    using namespace RuleCheck;
    const QByteArray phrase = spamPhrase(i);
    switch (i % 20) {
    case 0: return {"Subject", ContainsNot, "*~*", kind, 0};
    case 1: return {i % 40 ? "X-Spam-Flag" : "Date", i % 40 ? Exists : DoesNotExist, "-", kind, 30};
    case 2: return {"[Size]", i % 40 ? LargerThan : LessThan, i % 40 ? "5000000" : "100", kind, 40};
    case 3: return {"Reply-To", i % 40 ? IsNotEmpty : IsEmpty, "-", kind, 0};
    case 4: return {"Received", Contains, "*by mail.example.net with esmtps id ^^^^^^ for <bob@*", kind, 60};
    case 5: return {"To", Contains, "~%origin%.bounce@*", kind, 0};
    case 6: return {"Subject", Contains, "*" + phrase.left(3) + "~" + phrase.mid(4) + "*", kind, 70};
    default: return {"Subject", Contains, "*" + phrase + "*", kind, i % 3 ? 0 : 50 + i % 40};
    }
}

inline void setRule(RuleTree::Node* n, const Rule& r)
{
    SetRuleText(n->data.Object, r.object);
    n->data.CheckType = r.checkType;
    SetRuleText(n->data.Value, r.value);
    n->data.Kind = r.kind;
    n->data.Likelihood = r.likelihood;
    n->base.checkState = kRuleChecked;
}

inline RuleTree::Node* group(RuleTree& tree, RuleTree::Node* parent, const char* name, std::int32_t op, std::uint8_t kind)
{
    RuleTree::Node* n = tree.AddChild(parent);
    SetRuleText(n->data.Object, name);
    n->data.CheckType = RuleCheck::Group;
    n->data.Operator = op;
    SetRuleText(n->data.Value, op == kOperatorOr ? kOrGroupValue : kAndGroupValue);
    n->data.Kind = kind;
    n->base.checkState = kRuleChecked;
    return n;
}

// A tree of `rules` rules: a white and a black list (a tenth each), OR
// groups of twenty, and an AND group of three in every hundred.
inline std::unique_ptr<RuleTree> makeTree(int rules)
{
    auto tree = std::make_unique<RuleTree>();
    int made = 0;
    RuleTree::Node* white = group(*tree, nullptr, "White list", kOperatorOr, kKindMail);
    for (; made < rules / 10; ++made)
        setRule(tree->AddChild(white),
                {"From", RuleCheck::Contains, "*@friend" + QByteArray::number(made) + ".example>*", kKindMail, 0});
    RuleTree::Node* black = group(*tree, nullptr, "Black list", kOperatorOr, kKindSpam);
    for (int i = 0; i < rules / 10; ++i, ++made)
        setRule(tree->AddChild(black),
                {"From", RuleCheck::Contains, "*@spam" + QByteArray::number(i) + ".example>*", kKindSpam, 0});
    RuleTree::Node* current = nullptr;
    for (int i = 0; made < rules; ++i, ++made) {
        if (i % 100 == 99) {
            RuleTree::Node* both = group(*tree, nullptr, "[operator AND]", kOperatorAnd, kKindSpam);
            setRule(tree->AddChild(both), {"Subject", RuleCheck::Contains, "*jackpot*", kKindSpam, 0});
            setRule(tree->AddChild(both), {"X-Mailer", RuleCheck::Exists, "-", kKindSpam, 0});
            setRule(tree->AddChild(both), {"[Size]", RuleCheck::LessThan, "20000", kKindSpam, 0});
            made += 2;
            continue;
        }
        if (i % 20 == 0)
            current = group(*tree, nullptr, "[operator OR]", kOperatorOr, kKindSpam);
        setRule(tree->AddChild(current), makeRule(i, current->data.Kind));
    }
    return tree;
}


// A rule's wildcards in fnmatch's terms: "~" as "?", "^" as a digit or "^".
inline std::string fnmatchPattern(const QByteArray& value)
{
    std::string p;
    for (char c : value.toLower()) {
        switch (c) {
        case '~': p += '?'; break;
        case '^': p += "[0-9^]"; break;
        case '*': p += '*'; break;
        case '?': case '[': case ']': case '\\': p += '\\'; p += c; break;
        default: p += c; break;
        }
    }
    return p;
}


// The "contains" checks of a tree as the peers run them: the lower-cased
// field name and the fnmatch pattern of the value.
struct FnmatchCheck {
    std::string field;
    std::string pattern;
};
inline std::vector<FnmatchCheck> FnmatchChecks(const RuleTree& tree)
{
    std::vector<FnmatchCheck> checks;
    std::vector<const RuleTree::Node*> todo{tree.RootNode()};
    while (!todo.empty()) {
        const RuleTree::Node* n = todo.back();
        todo.pop_back();
        for (const auto& c : n->children) {
            todo.push_back(c.get());
            if (c->data.CheckType == RuleCheck::Contains || c->data.CheckType == RuleCheck::ContainsNot)
                checks.push_back({RuleText(c->data.Object).toLower().toStdString(),
                                  fnmatchPattern(RuleText(c->data.Value).replace("%mail%", "alice@example.net"))});
        }
    }
    return checks;
}

// Header fields as the peers hold them: names as they are, values lower-cased.
using PeerFields = std::vector<std::pair<std::string, std::string>>;

// How many of the checks match their field (the first field of that name).
inline int FnmatchHits(const std::vector<FnmatchCheck>& checks, const PeerFields& fields)
{
    int hits = 0;
    for (const FnmatchCheck& c : checks)
        for (const auto& [name, value] : fields)
            if (name == c.field) {
                hits += fnmatch(c.pattern.c_str(), value.c_str(), 0) == 0;
                break;
            }
    return hits;
}

} // namespace benchrules
