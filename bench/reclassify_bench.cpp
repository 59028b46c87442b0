// Re-classification of a cached mailbox of 10,000 header files by 500 rules,
// as the user runs it in the real main window: the Debug command over the
// mailbox focused in the cache view (the message list filled with the new
// verdicts, the window painted), and the cache view's refresh, which judges
// every cached header again and estimates the focused rule. Beside each, in
// the same run and over the same files, a plain peer lists the folder, reads
// every header file, splits its lines into lower-cased fields and matches
// every "contains" pattern with glibc's fnmatch; "ratio" is the program's
// time over the peer's.
#include "bench_rules.h"
#include "widget_bench_main.h"

#include "platform/program_paths.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/program_globals.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <locale.h>

#include <fstream>
#include <memory>

namespace {

using namespace benchrules;

constexpr int kRules = 500;
constexpr int kMessages = 10000;

// A header file as the intake leaves it: the header, a blank line, the
// program's own lines; every tenth message confirmed by the user.
QByteArray headerFile(const HeaderList& fields, int n)
{
    QByteArray out;
    QByteArray own;
    for (const HeaderField& f : fields) {
        if (f.name.startsWith("x-tarnock-"))
            own += "X-Tarnock-" + f.name.mid(10) + ':' + f.value + "\r\n";
        else
            out += f.name + ':' + f.value + "\r\n";
    }
    out += "\r\n" + own + "X-Tarnock-AutoDecision:  0.00\r\nX-Tarnock-SpamLikelihood:  0.00\r\n";
    if (n % 10 == 0)
        out += n % 20 == 0 ? "X-Tarnock-UserDecision: Spam\r\n" : "X-Tarnock-UserDecision: Mail\r\n";
    return out;
}

struct Program {
    QTemporaryDir dir;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    std::unique_ptr<RuleTree> rules = makeTree(kRules);
    QByteArray mailbox;
    VirtualNode* userRow = nullptr;

    Program()
    {
        ResetProgramGlobals();
        ProgramPaths::SetProgramFolderForTest(dir.path());
        QFile ini(dir.filePath(QStringLiteral("TarnockS.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[Data]\r\nServerActive=0\r\nUseCheckPeriod=0\r\n");
        ini.close();
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        form->resize(1200, 800);
        form->show();

        // The rules as the editor holds them.
        QByteArray stream = rules->SaveToStream();
        QBuffer in(&stream);
        in.open(QIODevice::ReadOnly);
        form->VirtualTree->LoadFromStream(in);

        mailbox = (form->FMsgPath.endsWith('/') ? form->FMsgPath : form->FMsgPath + '/') + "pop.example.org/alice";
        QDir().mkpath(QFile::decodeName(mailbox));
        Generator g;
        g.random.seed(4242);
        for (int n = 0; n < kMessages; ++n) {
            QFile f(QFile::decodeName(mailbox + "/Hdr-" + QByteArray::number(100000 + n) + ".txt"));
            if (f.open(QIODevice::WriteOnly))
                f.write(headerFile(makeMessage(g, n), n));
        }
        // The mailbox's row in the cache view, listed without judging.
        OptimizeCacheBySpeed = true;
        form->PageControl->setCurrentWidget(form->TabSheetCache);
        VirtualStringTree* cache = form->VirtualTreeCache;
        for (VirtualNode* n = cache->GetFirst(); n; n = cache->GetNext(n))
            if (cache->GetNodeLevel(n) == 1)
                userRow = n;
        OptimizeCacheBySpeed = false;
        QApplication::processEvents();
    }
    ~Program()
    {
        form.reset();
        ProgramPaths::SetProgramFolderForTest(QString());
    }
};

// Made by the first benchmark, gone before the application.
std::unique_ptr<Program> gProgram;

Program& program()
{
    if (!gProgram)
        gProgram = std::make_unique<Program>();
    return *gProgram;
}

// The peer over the same folder: how many rule checks matched in all.
long long peerPass(const QByteArray& folder, const std::vector<FnmatchCheck>& checks)
{
    long long hits = 0;
    DIR* d = ::opendir(folder.constData());
    if (!d)
        return -1;
    // Bytes, as the program matches them: the application's UTF-8 locale
    // would send fnmatch through wide characters.
    static const locale_t bytes = ::newlocale(LC_ALL_MASK, "C", nullptr);
    const locale_t before = ::uselocale(bytes);
    PeerFields fields;
    std::string line;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("Hdr-", 0) != 0 || name.size() < 8 || name.compare(name.size() - 4, 4, ".txt") != 0)
            continue;
        std::ifstream f(folder.toStdString() + '/' + name, std::ios::binary);
        fields.clear();
        while (std::getline(f, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                break;
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string n = line.substr(0, colon);
            std::string v = line.substr(colon + 1);
            for (char& c : n)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            for (char& c : v)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            fields.emplace_back(std::move(n), std::move(v));
        }
        hits += FnmatchHits(checks, fields);
    }
    ::closedir(d);
    ::uselocale(before);
    return hits;
}

// Runs the user's command and the peer in each iteration; the benchmark's
// time is the command's, the peer's is reported beside it.
template <class Command>
void runBesidePeer(benchmark::State& state, Command command)
{
    Program& p = program();
    const std::vector<FnmatchCheck> checks = FnmatchChecks(*p.rules);
    double ours = 0;
    double peer = 0;
    long long hits = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        command(p);
        QApplication::processEvents();
        const double s = t.nsecsElapsed() * 1e-9;
        state.SetIterationTime(s);
        ours += s;
        t.restart();
        hits = peerPass(p.mailbox, checks);
        peer += t.nsecsElapsed() * 1e-9;
    }
    benchmark::DoNotOptimize(hits);
    const double n = static_cast<double>(state.iterations());
    state.counters["peer_ms"] = peer / n * 1000.0;
    state.counters["ratio"] = peer > 0 ? ours / peer : 0.0;
    state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_DebugCommand(benchmark::State& state)
{
    runBesidePeer(state, [](Program& p) {
        p.form->VirtualTreeCache->SetFocusedNode(p.userRow);
        p.form->cmDebugClick();
    });
    Program& p = program();
    VirtualStringTree* list = p.form->VirtualTreeMessages;
    state.counters["rows"] = list->GetFirst() ? list->ChildCount(list->GetFirst()) : 0;
}

void BM_CacheViewRefresh(benchmark::State& state)
{
    runBesidePeer(state, [](Program& p) {
        // A spam rule of the black list is estimated.
        VirtualStringTree* rules = p.form->VirtualTree;
        rules->SetFocusedNode(rules->GetFirstChild(rules->GetNextSibling(rules->GetFirst())));
        p.form->cmShowAccountsClick();
    });
}

} // namespace

BENCHMARK(BM_DebugCommand)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheViewRefresh)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv, [] { gProgram.reset(); });
}
