// Cost of the tree control with message-list sized trees: adding, hiding and
// showing, sorting and deleting rows under 100 account rows. The complexity
// fit (BigO) shows that none of these grows faster than n log n.
#include "widget_bench_main.h"
#include "platform/ui/virtual_string_tree.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kAccounts = 100;

struct Message {
    int Number;
    QString Subject;
};

struct Fixture {
    std::unique_ptr<VirtualStringTree> tree;
    std::vector<VirtualNode*> accounts;
    std::vector<VirtualNode*> rows;
};

Fixture makeTree()
{
    Fixture f;
    f.tree = std::make_unique<VirtualStringTree>();
    VirtualStringTree* t = f.tree.get();
    t->SetNodeDataType<Message>();
    for (const char* caption : {"N", "Subject", "From", "To", "Date", "Size", "State", "Spam,%"})
        t->Header()->AddColumn(caption, 100);
    t->OnGetText = [](VirtualStringTree* s, VirtualNode* n, int column, VTTextType, QString& text) {
        const Message* m = s->GetNodeData<Message>(n);
        text = column == 1 ? m->Subject : QString::number(m->Number);
    };
    t->OnCompareNodes = [](VirtualStringTree* s, VirtualNode* a, VirtualNode* b, int, int& result) {
        result = QString::compare(s->GetNodeData<Message>(a)->Subject, s->GetNodeData<Message>(b)->Subject,
                                  Qt::CaseInsensitive);
    };
    t->resize(800, 600);
    t->show();
    for (int a = 0; a < kAccounts; ++a) {
        VirtualNode* acc = t->AddChild(nullptr);
        t->GetNodeData<Message>(acc)->Subject = QString("user%1 @ pop.example.org").arg(a);
        t->SetExpanded(acc, true);
        f.accounts.push_back(acc);
    }
    QApplication::processEvents();
    return f;
}

// Adds rows account by account, as polls do, and fills their records.
void addRows(Fixture& f, int rows)
{
    std::mt19937 random(7);
    const int perAccount = rows / kAccounts;
    for (VirtualNode* acc : f.accounts)
        for (int i = 0; i < perAccount; ++i) {
            VirtualNode* n = f.tree->AddChild(acc);
            Message* m = f.tree->GetNodeData<Message>(n);
            m->Number = i + 1;
            m->Subject = QString("Subject %1").arg(random() % 100000);
            f.rows.push_back(n);
        }
}

void finish(benchmark::State& state, int rows)
{
    state.SetItemsProcessed(state.iterations() * rows);
    state.SetComplexityN(rows);
}

void BM_AddRows(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f = makeTree();
        state.ResumeTiming();
        addRows(f, rows);
        QApplication::processEvents(); // layout and paint once
        state.PauseTiming();
        f.tree.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

void BM_AddRowsInOneUpdate(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f = makeTree();
        state.ResumeTiming();
        f.tree->BeginUpdate();
        addRows(f, rows);
        f.tree->EndUpdate();
        QApplication::processEvents();
        state.PauseTiming();
        f.tree.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

// A view filter walking every row, hiding most and then showing all again,
// without BeginUpdate: each change reaches the view on its own.
void BM_HideAndShowRows(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f = makeTree();
        addRows(f, rows);
        QApplication::processEvents();
        state.ResumeTiming();
        for (std::size_t i = 0; i < f.rows.size(); ++i)
            f.tree->SetVisible(f.rows[i], i % 10 == 0);
        QApplication::processEvents();
        for (VirtualNode* n : f.rows)
            f.tree->SetVisible(n, true);
        QApplication::processEvents();
        state.PauseTiming();
        f.tree.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

// Sorting every account's rows by Subject, as a header click does.
void BM_SortChildren(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f = makeTree();
        addRows(f, rows);
        QApplication::processEvents();
        state.ResumeTiming();
        for (VirtualNode* acc : f.accounts)
            f.tree->Sort(acc, 1, sdAscending);
        QApplication::processEvents();
        state.PauseTiming();
        f.tree.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

// Deleting rows one by one from the end of each account (a wipe-out of
// selected rows), then the rest of each account at once (a new poll).
void BM_DeleteRows(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Fixture f = makeTree();
        addRows(f, rows);
        QApplication::processEvents();
        state.ResumeTiming();
        for (VirtualNode* acc : f.accounts)
            for (int i = 0; i < 5; ++i)
                f.tree->DeleteNode(f.tree->GetLastChild(acc));
        for (VirtualNode* acc : f.accounts)
            f.tree->DeleteChildren(acc);
        QApplication::processEvents();
        state.PauseTiming();
        f.tree.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

#define TREE_BENCH(fn) \
    BENCHMARK(fn)->RangeMultiplier(2)->Range(12500, 100000)->Unit(benchmark::kMillisecond)->Complexity()

TREE_BENCH(BM_AddRows);
TREE_BENCH(BM_AddRowsInOneUpdate);
TREE_BENCH(BM_HideAndShowRows);
TREE_BENCH(BM_SortChildren);
TREE_BENCH(BM_DeleteRows);

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
