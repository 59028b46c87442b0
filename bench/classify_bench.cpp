// Classification throughput: rules trees of 125 to 500 rules (most of them
// "contains" with wildcards, the rest of the other check types, in OR and
// AND groups and a white and a black list) against up to 10,000 realistic
// header lists, on one core. The complexity fit shows the time growing with
// rules × messages. Beside it, in the same run, glibc's fnmatch does the
// matching alone (each "contains" pattern against its field), as the floor
// that any classifier of these rules pays.
#include "bench_rules.h"
#include "classify/classify_message.h"
#include "classify/rule_tree.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace benchrules;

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
void BM_FnmatchPeer(benchmark::State& state)
{
    const int rules = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const auto tree = makeTree(rules);
    const std::vector<FnmatchCheck> checks = FnmatchChecks(*tree);
    // The fields lower-cased once per message, as the classifier folds them once.
    std::vector<PeerFields> lowered;
    for (int i = 0; i < count; ++i) {
        PeerFields fields;
        for (const HeaderField& f : messages()[i])
            fields.emplace_back(f.name.toStdString(), f.value.toLower().toStdString());
        lowered.push_back(std::move(fields));
    }
    int hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const PeerFields& fields : lowered)
            hits += FnmatchHits(checks, fields);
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
