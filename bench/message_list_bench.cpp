// The message list of a real main window with 100,000 message rows under 100
// accounts: filling it as the polls do, sorting it by Subject with the
// header-click handler, and applying a view filter (and showing all again).
// Items processed are message rows, so the rate reads as rows per second.
#include "widget_bench_main.h"
#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/message_row.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/main_window.h"

#include "bench_window.h"

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

constexpr int kAccounts = 100;

struct Window {
    QTemporaryDir dir;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    VirtualStringTree* list = nullptr;

    Window()
    {
        form = MakeBenchForm(dir, "ServerActive=0\r\nUseCheckPeriod=0\r\n", false);
        list = form->VirtualTreeMessages;
        form->PageControl->setCurrentWidget(form->TabSheetMessages);
        form->resize(1200, 800);
        form->show();
        QApplication::processEvents();
    }
    ~Window()
    {
        form.reset();
        ProgramPaths::SetProgramFolderForTest(QString());
    }
};

// Account rows and their message rows, added one by one as the poll adds them.
void fill(Window& w, int rows)
{
    std::mt19937 random(11);
    VirtualStringTree* t = w.list;
    const int perAccount = rows / kAccounts;
    for (int a = 0; a < kAccounts; ++a) {
        VirtualNode* acc = t->AddChild(nullptr);
        t->SetCheckType(acc, ctTriStateCheckBox);
        VTMessageData* d = t->GetNodeData<VTMessageData>(acc);
        d->Subject = "user" + QByteArray::number(a) + " @ pop.example.org";
        d->UserDecision = -1;
        t->SetExpanded(acc, true);
        for (int i = 0; i < perAccount; ++i) {
            VirtualNode* n = t->AddChild(acc);
            t->SetCheckType(n, ctCheckBox);
            VTMessageData* m = t->GetNodeData<VTMessageData>(n);
            m->State = HeaderCached | MessageCached;
            m->Number = i + 1;
            m->Subject = "Subject " + QByteArray::number(static_cast<int>(random() % 100000));
            m->From = "sender" + QByteArray::number(static_cast<int>(random() % 5000)) + "@example.org";
            m->Size = static_cast<int>(random() % 100000);
            m->Likelihood = static_cast<float>(random() % 1000) / 1000.0f;
            m->UserDecision = (i % 7 == 0) ? static_cast<int>(random() % 2) : -1;
        }
    }
}

void finish(benchmark::State& state, int rows)
{
    state.SetItemsProcessed(state.iterations() * rows);
    state.SetComplexityN(rows);
}

void BM_FillMessageList(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        state.ResumeTiming();
        fill(*w, rows);
        QApplication::processEvents(); // lay out and paint the rows on screen once
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

// One click on "Subject": every account's rows sorted through the compare handler.
void BM_SortBySubject(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        fill(*w, rows);
        QApplication::processEvents();
        state.ResumeTiming();
        w->form->VirtualTreeCacheHeaderClick(w->list, colSubject, Qt::LeftButton, Qt::NoModifier, 10, 10);
        QApplication::processEvents();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

// "Show unconfirmed" over both trees, then "Show all" again.
void BM_ViewFilter(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto w = std::make_unique<Window>();
        fill(*w, rows);
        QApplication::processEvents();
        state.ResumeTiming();
        w->form->cmShowNotConfirmedClick();
        QApplication::processEvents();
        w->form->cmShowAllClick();
        QApplication::processEvents();
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    finish(state, rows);
}

#define LIST_BENCH(fn) \
    BENCHMARK(fn)->RangeMultiplier(2)->Range(25000, 100000)->Unit(benchmark::kMillisecond)->Complexity()

LIST_BENCH(BM_FillMessageList);
LIST_BENCH(BM_SortBySubject);
LIST_BENCH(BM_ViewFilter);

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
