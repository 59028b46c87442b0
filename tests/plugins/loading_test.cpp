// Loading plug-ins at start and unloading them at exit: a program folder of
// its own per case, filled with test plug-ins built as libraries of their own.
#include "plugin_test_support.h"

#include "classify/plugin_listing.h"

#include <QDir>
#include <algorithm>
#include <functional>
#include <unistd.h>

namespace {

// Takes the list by value and sorts the copy, so table order does not affect comparisons.
QList<QByteArray> Sorted(QList<QByteArray> l)
{
    std::sort(l.begin(), l.end());
    return l;
}

struct LoadCase {
    const char* name;
    // Puts this case's files into the fresh program folder before loading.
    std::function<void(const TestProgramFolder&)> fill;
    QList<QByteArray> loaded;    // internal names in the table (any order)
    QList<QByteArray> logLines;  // log lines, with "<folder>" for the Plugins folder
    bool needsRoot = false;
    // For example, two loaded plug-ins with -1 expect 1 + 2 = 3 references.
    int hostRefs = -1;  // references to the host object while loaded; -1: the program's and one per plug-in
};

QList<QByteArray> ExpandFolder(const QList<QByteArray>& lines, const QByteArray& folder)
{
    QList<QByteArray> out;
    // l is a copy, so replace leaves the caller's lines unchanged.
    for (QByteArray l : lines)
        out.append(l.replace("<folder>", folder));
    return out;
}

const std::vector<LoadCase>& LoadCases()
{
    // Built once, on the first call.
    static const std::vector<LoadCase> cases = {
        {"no plug-ins", [](const TestProgramFolder&) {}, {}, {}},
        {"revision 0 and revision 1, with and without setup",
         [](const TestProgramFolder& f) {
             // The file names are arbitrary; the table lists each plug-in by the internal name it
             // reports.
             f.addFile(TestPluginPath("revision0"), "a.so");
             f.addFile(TestPluginPath("revision1_setup"), "b.so");
             f.addFile(TestPluginPath("revision1"), "c.so");
         },
         {"RevisionZero", "RevisionOneSetup", "RevisionOne"},
         {}},
        {"Init fails (E_FAIL and an unknown failure code)",
         [](const TestProgramFolder& f) {
             // Plug-ins whose Init fails are dropped without a log line, while ok.so still loads.
             f.addFile(TestPluginPath("init_fails"), "init.so");
             f.addFile(TestPluginPath("init_unknown_failure"), "init2.so");
             f.addFile(TestPluginPath("revision0"), "ok.so");
         },
         {"RevisionZero"},
         {}},
        {"Init throws",
         [](const TestProgramFolder& f) { f.addFile(TestPluginPath("throws_in_init"), "throws.so"); },
         {},
         {}},
        {"Init releases the host object once too often",
         [](const TestProgramFolder& f) { f.addFile(TestPluginPath("releases_host"), "rel.so"); },
         {},
         {},
         false,
         0},
        {"no DllGetClassObject, or a failing one",
         [](const TestProgramFolder& f) {
             f.addFile(TestPluginPath("no_export"), "noexport.so");
             f.addFile(TestPluginPath("getclass_fails"), "getclass.so");
         },
         {},
         {}},
        {"empty file, text file, folder and other names",
         [](const TestProgramFolder& f) {
             // None of these is loaded and none is logged. That includes the ".dll", ".so.1" and
             // upper-case names, which hold valid libraries.
             f.addText("empty.so", "", 0755);
             f.addText("notalibrary.so", "#!/bin/sh\necho not a library\n", 0755);
             QDir(QFile::decodeName(f.pluginFolder())).mkdir(QStringLiteral("folder.so"));
             f.addFile(TestPluginPath("revision0"), "revision0.dll");
             f.addFile(TestPluginPath("revision0"), "revision0.so.1");
             f.addFile(TestPluginPath("revision1"), "REVISION1.SO");
         },
         {},
         {}},
        {"a file writable by group or by others",
         [](const TestProgramFolder& f) {
             // Mode 0775 or 0757 gets the file refused and logged, while the 0700 file beside them
             // still loads.
             f.addFile(TestPluginPath("revision0"), "group.so", 0775);
             f.addFile(TestPluginPath("revision1"), "others.so", 0757);
             f.addFile(TestPluginPath("revision1_setup"), "fine.so", 0700);
         },
         {"RevisionOneSetup"},
         {"Plugin refused, writable by group or others: <folder>/group.so",
          "Plugin refused, writable by group or others: <folder>/others.so"}},
        {"a symbolic link to a plug-in",
         [](const TestProgramFolder& f) {
             // The ".bak" name keeps the target itself from loading, so only link.so is tried, and
             // it is refused.
             const QByteArray target = f.addFile(TestPluginPath("revision0"), "real.so.bak");
             ASSERT_EQ(::symlink(target.constData(), (f.pluginFolder() + "/link.so").constData()), 0);
         },
         {},
         {"Plugin refused, a symbolic link: <folder>/link.so"}},
        {"a Plugins folder writable by group",
         [](const TestProgramFolder& f) {
             // The folder's mode is changed after the copy, so the whole folder is refused and
             // a.so is never tried.
             f.addFile(TestPluginPath("revision0"), "a.so");
             ::chmod(f.pluginFolder().constData(), 0775);
         },
         {},
         {"Plugin folder refused, writable by group or others: <folder>"}},
        {"a file owned by another user",
         [](const TestProgramFolder& f) {
             const QByteArray p = f.addFile(TestPluginPath("revision0"), "theirs.so");
             // Giving a file to another owner needs root, hence needsRoot in this case.
             ASSERT_EQ(::chown(p.constData(), 65534, 65534), 0);
             f.addFile(TestPluginPath("revision1"), "ours.so");
         },
         {"RevisionOne"},
         {"Plugin refused, owned by another user: <folder>/theirs.so"},
         true},
        {"two plug-ins with one internal name are both kept",
         [](const TestProgramFolder& f) {
             // Copies of one library under two file names both load, with the same internal name.
             f.addFile(TestPluginPath("revision0"), "one.so");
             f.addFile(TestPluginPath("revision0"), "two.so");
         },
         {"RevisionZero", "RevisionZero"},
         {}},
    };
    return cases;
}

TEST(PluginLoading, EachKindOfFileIsHandledAsDesigned)
{
    for (const LoadCase& c : LoadCases()) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0)
            continue;  // only root can give a file away
        // The journal is created before loading, because it sets the environment variable the test
        // plug-ins write to.
        PluginJournal journal;
        TestProgramFolder folder;
        c.fill(folder);
        {
            // The inner scope ends the session, which unloads and destroys everything before the
            // null checks after it.
            PluginHostSession session(folder.path());
            EXPECT_EQ(Sorted(PluginTableNames()), Sorted(c.loaded));
            EXPECT_EQ(Sorted(TakePluginLoadMessages()), Sorted(ExpandFolder(c.logLines, folder.pluginFolder())));
            // A plug-in that was dropped holds nothing of the host.
            EXPECT_EQ(HostApplicationObject->RefCount(),
                      c.hostRefs >= 0 ? c.hostRefs : 1 + static_cast<int>(c.loaded.size()));
            EXPECT_EQ(TakeHostObjectError(), "");
            // The journal must hold no "VIOLATION" line from any test plug-in.
            EXPECT_FALSE(journal.contains("VIOLATION"));
        }
        EXPECT_EQ(PluginTable, nullptr);
        EXPECT_EQ(PluginPointObject, nullptr);
        EXPECT_EQ(HostApplicationObject, nullptr);
    }
}

TEST(PluginLoading, CallOrderOverAPluginsLife)
{
    PluginJournal journal;
    TestProgramFolder folder;
    folder.addFile(TestPluginPath("revision0"), "zero.so");
    folder.addFile(TestPluginPath("revision1_setup"), "one.so");
    {
        PluginHostSession session(folder.path());
        ASSERT_EQ(PluginTable->size(), 2u);
    }
    const QList<QByteArray> revision0 = {"DllGetClassObject", "Init", "AddRef", "Version", "InternalName",
                                         "FriendlyName", "Free", "Release", "Release"};
    EXPECT_EQ(journal.methodsOf("RevisionZero"), revision0);
    const QList<QByteArray> revision1 = {"DllGetClassObject", "Init", "AddRef", "Version", "InternalName",
                                         "FriendlyName", "CapabilityFlags", "Free", "Release", "Release"};
    EXPECT_EQ(journal.methodsOf("RevisionOneSetup"), revision1);
    // The export is asked once, for IFilterPlugin as class and interface, with a null out value.
    EXPECT_EQ(journal.of("RevisionZero").first(), "DllGetClassObject clsid-is-plugin=1 iid-is-plugin=1 out-null=1");
    // Init got the host object; the server was stopped (no main window).
    EXPECT_EQ(journal.of("RevisionZero")[1], "Init qi=00000000 version=00020002 status=0");
    // Both references the table held are dropped, so the object is freed.
    EXPECT_EQ(journal.of("RevisionZero").last(), "Release 0");
    EXPECT_EQ(journal.of("RevisionOneSetup").last(), "Release 0");

    // Unloading goes in table order: the whole of one plug-in's end before the next.
    const QList<QByteArray> all = journal.lines();
    // Finds the first plug-in to be unloaded, whose name is the line's first word.
    const qsizetype firstFree = std::find_if(all.begin(), all.end(), [](const QByteArray& l) {
                                    return l.endsWith(" Free");
                                }) - all.begin();
    // Makes sure the lines read below exist.
    ASSERT_LT(firstFree + 5, all.size());
    const QByteArray first = all[firstFree].left(all[firstFree].indexOf(' '));
    // That plug-in's two Releases directly follow its Free, and only then does the next plug-in's
    // Free appear.
    EXPECT_TRUE(all[firstFree + 1].startsWith(first + " Release 1"));
    EXPECT_TRUE(all[firstFree + 2].startsWith(first + " Release 0"));
    EXPECT_TRUE(all[firstFree + 3].endsWith(" Free"));
}

TEST(PluginLoading, RecordsOfTheTable)
{
    TestProgramFolder folder;
    folder.addFile(TestPluginPath("revision0"), "Zero.so");
    folder.addFile(TestPluginPath("revision1_setup"), "setup.so");
    folder.addFile(TestPluginPath("long_name"), "long.so");
    PluginHostSession session(folder.path());

    // Lookup ignores case.
    const PluginInfo* zero = FindPluginInfo("revisionzero");  // any case
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->Version, 0x00010000);
    EXPECT_EQ(zero->Capabilities, 0u);  // revision 0: never asked
    EXPECT_EQ(zero->Path, folder.pluginFolder() + "/Zero.so");
    EXPECT_NE(zero->Module, nullptr);
    EXPECT_NE(zero->Plugin, nullptr);
    EXPECT_EQ(PluginName(*zero), "RevisionZero");
    EXPECT_EQ(PluginFriendlyName(*zero), "Test plug-in RevisionZero");

    const PluginInfo* one = FindPluginInfo("RevisionOneSetup");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->Version, 0x00020001);
    EXPECT_EQ(one->Capabilities, 11u);

    // The table keeps the whole name; the record keeps 63 units of it.
    const QByteArray longName = "A_name_of_seventy_characters_is_longer_than_the_sixty_three_kept_01234";
    // The full name finds the record, while its 63-unit prefix, which is what the record holds,
    // finds nothing.
    const PluginInfo* lng = FindPluginInfo(longName);
    ASSERT_NE(lng, nullptr);
    EXPECT_EQ(PluginName(*lng), longName.left(63));
    EXPECT_EQ(FindPluginInfo(longName.left(63)), nullptr);
    EXPECT_EQ(FindPluginInfo("NoSuchPlugin"), nullptr);

    // GetPluginByName hands out a reference of the caller's own.
    IFilterPlugin* p = reinterpret_cast<IFilterPlugin*>(1);
    EXPECT_EQ(GetPluginByName("NoSuchPlugin", &p), E_INVALIDARG);
    EXPECT_EQ(p, reinterpret_cast<IFilterPlugin*>(1));  // untouched
    ASSERT_EQ(GetPluginByName("REVISIONZERO", &p), S_OK);
    EXPECT_EQ(p, zero->Plugin);
    EXPECT_EQ(p->AddRef(), 4u);  // two of the table, one of ours, this one
    // Drops the reference just taken and the one GetPluginByName gave, leaving the table's two.
    p->Release();
    p->Release();
}

TEST(PluginLoading, LookUpWithoutATable)
{
    // No session is running here, so every lookup must behave as with no table.
    ASSERT_EQ(PluginTable, nullptr);
    IFilterPlugin* p = nullptr;
    EXPECT_EQ(GetPluginByName("Anything", &p), E_UNEXPECTED);
    EXPECT_EQ(FindPluginInfo("Anything"), nullptr);
    QList<QPair<QByteArray, PluginInfo*>> list;
    ListPlugins(list);
    EXPECT_TRUE(list.isEmpty());
}

TEST(PluginLoading, WithoutAPluginsFolderNothingIsLoadedAndTheCurrentFolderStays)
{
    QTemporaryDir programFolder;
    const QString before = QDir::currentPath();
    {
        PluginHostSession session(QFile::encodeName(programFolder.path()));
        EXPECT_TRUE(PluginTableNames().isEmpty());
        EXPECT_NE(PluginPointObject, nullptr);
        EXPECT_TRUE(TakePluginLoadMessages().isEmpty());
    }
    // Loading from a folder without Plugins leaves the process's current folder where it was.
    EXPECT_EQ(QDir::currentPath(), before);
}

TEST(PluginLoading, TheBuiltProgramFolderHoldsTheShippedPlugins)
{
    PluginHostSession session(TARNOCK_BIN_DIR);
    EXPECT_EQ(Sorted(PluginTableNames()), Sorted({"RegularityInCertainCharOccurrences", "BlankPeriodSignature"}));
    EXPECT_TRUE(TakePluginLoadMessages().isEmpty());
    // Each shipped plug-in reports its file name, version text "0.1" and setup text "-".
    for (const auto& [file, name] : {std::pair{"quenzel.so", "RegularityInCertainCharOccurrences"},
                                     std::pair{"brassik.so", "BlankPeriodSignature"}}) {
        const PluginInfo* info = FindPluginInfo(name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(PluginFileNameText(*info), file);
        EXPECT_EQ(PluginVersionText(*info), "0.1");
        EXPECT_EQ(PluginSetupText(*info), "-");
    }
}

} // namespace
