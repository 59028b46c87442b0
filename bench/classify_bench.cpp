// Classification throughput: rules trees of 125 to 500 rules (most of them
// "contains" with wildcards, the rest of the other check types, in OR and
// AND groups and a white and a black list) against up to 10,000 realistic
// header lists, on one core. The complexity fit shows the time growing with
// rules × messages. Beside it, in the same run, glibc's fnmatch does the
// matching alone (each "contains" pattern against its field), as the floor
// that any classifier of these rules pays.
#include "classify/classify_message.h"
#include "classify/rule_tree.h"

#include <benchmark/benchmark.h>

#include <fnmatch.h>

#include <random>
#include <string>
#include <vector>

namespace {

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

QByteArray spamPhrase(int i)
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
HeaderList makeMessage(Generator& g, int n)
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
Rule makeRule(int i, std::uint8_t kind)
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

void setRule(RuleTree::Node* n, const Rule& r)
{
    SetRuleText(n->data.Object, r.object);
    n->data.CheckType = r.checkType;
    SetRuleText(n->data.Value, r.value);
    n->data.Kind = r.kind;
    n->data.Likelihood = r.likelihood;
    n->base.checkState = kRuleChecked;
}

RuleTree::Node* group(RuleTree& tree, RuleTree::Node* parent, const char* name, std::int32_t op, std::uint8_t kind)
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
std::unique_ptr<RuleTree> makeTree(int rules)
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

const std::vector<HeaderList>& messages()
{
    static const std::vector<HeaderList> all = [] {
        Generator g;
        g.random.seed(4242);
        std::vector<HeaderList> v;
        for (int n = 0; n < 10000; ++n)
            v.push_back(makeMessage(g, n));
        return v;
    }();
    return all;
}

// The whole classification of every message, trace included (the lines go
// nowhere, as with the client log's level below 1 and no file open).
void BM_Classify(benchmark::State& state)
{
    const int rules = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const auto tree = makeTree(rules);
    const std::vector<HeaderList>& all = messages();
    QList<QByteArray> pending;
    int lines = 0;
    RuleTrace trace(pending, [&lines](const QByteArray&) { ++lines; });
    const PluginRuleCall noPlugins;
    ClassifyOptions options;
    int spam = 0;
    for (auto _ : state) {
        spam = 0;
        for (int i = 0; i < count; ++i)
            spam += ClassifyMessage(*tree, all[i], options, trace, noPlugins).likelihood > 0.5f;
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(static_cast<std::int64_t>(rules) * count);
    state.counters["spam_share"] = static_cast<double>(spam) / count;
    state.counters["msg_per_s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

// The peer: fnmatch of every "contains" pattern (wildcards translated, "~"
// as "?", "^" as a digit or "^") against its lower-cased field, nothing else.
std::string fnmatchPattern(const QByteArray& value)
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

void BM_FnmatchPeer(benchmark::State& state)
{
    const int rules = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const auto tree = makeTree(rules);
    struct Check {
        std::string field;
        std::string pattern;
    };
    std::vector<Check> checks;
    std::vector<const RuleTree::Node*> todo{tree->RootNode()};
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
    // The fields lower-cased once per message, as the classifier folds them once.
    std::vector<std::vector<std::pair<std::string, std::string>>> lowered;
    for (int i = 0; i < count; ++i) {
        std::vector<std::pair<std::string, std::string>> fields;
        for (const HeaderField& f : messages()[i])
            fields.emplace_back(f.name.toStdString(), f.value.toLower().toStdString());
        lowered.push_back(std::move(fields));
    }
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const auto& fields : lowered)
            for (const Check& c : checks)
                for (const auto& [name, value] : fields)
                    if (name == c.field) {
                        hits += fnmatch(c.pattern.c_str(), value.c_str(), 0) == 0;
                        break;
                    }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["msg_per_s"] = benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}

void Grid(benchmark::internal::Benchmark* b)
{
    for (int rules : {125, 250, 500})
        for (int count : {2500, 5000, 10000})
            b->Args({rules, count});
}

BENCHMARK(BM_Classify)->Apply(Grid)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_FnmatchPeer)->Args({500, 10000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
