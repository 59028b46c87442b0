// The rules file with 10,000 rules (100 groups of 100): loaded and saved by
// the main window's commands, as the user runs them, and by the rules tree
// of the library; beside them, in the same run, the same bytes read and
// written whole (the file system's floor: a plain read, and the same
// temporary-file-and-rename write).
#include "widget_bench_main.h"
#include "classify/rule_tree.h"
#include "classify/rules_file.h"
#include "platform/atomic_file.h"
#include "platform/program_paths.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "ui/main_window.h"

#include "bench_window.h"

#include <QApplication>
#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kGroups = 100;
constexpr int kRulesPerGroup = 100;

std::unique_ptr<RuleTree> makeTree()
{
    auto tree = std::make_unique<RuleTree>();
    const char* const objects[] = {"Subject", "From", "To", "Received", "X-Mailer"};
    for (int g = 0; g < kGroups; ++g) {
        RuleTree::Node* group = tree->AddChild(nullptr);
        SetRuleText(group->data.Object, "Group " + QByteArray::number(g));
        group->data.CheckType = RuleCheck::Group;
        group->data.Operator = g % 10 ? kOperatorOr : kOperatorAnd;
        SetRuleText(group->data.Value, g % 10 ? kOrGroupValue : kAndGroupValue);
        group->data.Kind = g % 4 ? kKindSpam : kKindMail;
        tree->SetChecked(group, true);
        for (int r = 0; r < kRulesPerGroup; ++r) {
            RuleTree::Node* n = tree->AddChild(group);
            SetRuleText(n->data.Object, objects[r % 5]);
            n->data.CheckType = r % 7 == 0 ? RuleCheck::ContainsNot : RuleCheck::Contains;
            SetRuleText(n->data.Value, "*bargain " + QByteArray::number(g * kRulesPerGroup + r) + " today*");
            n->data.Kind = group->data.Kind;
            n->data.Likelihood = r % 3 ? 0 : 40 + r % 50;
            tree->SetChecked(n, r % 9 != 0);
        }
    }
    return tree;
}

struct Files {
    QTemporaryDir dir;
    QString rules = dir.filePath("rules.qzf");
    QByteArray bytes;
    Files()
    {
        bytes = MakeRulesFile({0, 1, 2, 3, 4}, makeTree()->SaveToStream());
        WriteFileAtomically(rules, bytes);
    }
};

Files& files()
{
    static Files f;
    return f;
}

// The real main window from default settings, its local server off.
struct Window {
    QTemporaryDir folder;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    Window() { form = MakeBenchForm(folder, "ServerActive=0\n"); }
    ~Window()
    {
        form.reset();
        ProgramPaths::SetProgramFolderForTest(QString());
    }
};

void finish(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kGroups * (kRulesPerGroup + 1));
    state.SetBytesProcessed(state.iterations() * files().bytes.size());
}

// "Load rules...": the file chosen, read, and the window's tree replaced.
void BM_LoadCommand(benchmark::State& state)
{
    Window w;
    const QString path = files().rules;
    SetFileDialogAnswerer([&](const FileDialogRequest&) { return path; });
    for (auto _ : state) {
        w.form->cmLoadRules->trigger();
        QApplication::processEvents();
    }
    SetFileDialogAnswerer({});
    if (w.form->VirtualTree->TotalCount() != kGroups * (kRulesPerGroup + 1))
        state.SkipWithError("the tree was not loaded");
    finish(state);
}

// "Save rules...": the window's tree written to a new file in one piece.
void BM_SaveCommand(benchmark::State& state)
{
    Window w;
    QByteArray stream = SplitRulesFile(files().bytes).stream;
    QBuffer in(&stream);
    in.open(QIODevice::ReadOnly);
    w.form->VirtualTree->LoadFromStream(in);
    QTemporaryDir out;
    const QString path = out.filePath("saved.qzf");
    SetFileDialogAnswerer([&](const FileDialogRequest&) { return path; });
    for (auto _ : state)
        w.form->cmSaveRules->trigger();
    SetFileDialogAnswerer({});
    QFile saved(path);
    if (!saved.open(QIODevice::ReadOnly) || saved.readAll() != files().bytes)
        state.SkipWithError("the saved file differs");
    finish(state);
}

void BM_LoadLibraryTree(benchmark::State& state)
{
    RuleTree tree;
    for (auto _ : state) {
        const RulesFileContent c = ReadRulesFile(files().rules);
        tree.LoadFromStream(c.stream);
    }
    finish(state);
}

void BM_SaveLibraryTree(benchmark::State& state)
{
    RuleTree tree;
    tree.LoadFromStream(SplitRulesFile(files().bytes).stream);
    QTemporaryDir out;
    const QString path = out.filePath("saved.qzf");
    for (auto _ : state)
        WriteRulesFile(path, {0, 1, 2, 3, 4}, tree.SaveToStream(), nullptr);
    finish(state);
}

// The peers: the same bytes read whole, and written whole the same way.
void BM_PeerReadBytes(benchmark::State& state)
{
    for (auto _ : state) {
        QFile f(files().rules);
        f.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(f.readAll());
    }
    finish(state);
}

void BM_PeerWriteBytes(benchmark::State& state)
{
    QTemporaryDir out;
    const QString path = out.filePath("copy.qzf");
    for (auto _ : state)
        WriteFileAtomically(path, files().bytes);
    finish(state);
}

BENCHMARK(BM_LoadCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveCommand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLibraryTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveLibraryTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerWriteBytes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
