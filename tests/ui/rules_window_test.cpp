// The rules tree in the main window: the "Filtering Rules" page, the rules
// file loaded at start, the load, save and append commands, and the save at
// exit, driven as a person would (dialogs answered in advance).
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "classify/rules_file.h"
#include "platform/program_paths.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/program_globals.h"
#include "ui/main_window.h"
#include "rules_window_fixture.h"

#include <QHeaderView>
#include <QScrollBar>
#include "ui_test_app.h"
#include "shortcut_input.h"
#include "widget_input.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTabWidget>

#include <memory>
#include <vector>

namespace {

// Three rules in the readable text form, one per line, with five cells split by " | ": the group
// "Mine" (operator OR), its child Subject rule, and a top-level To rule. Two leading spaces make
// the Subject line a child of the line above.
const char kMine[] = "Mine | OR | any of the following | Spam | 0\n"
                     "  Subject | contains | *offer* | Spam | 60\n"
                     "To | exists | - | Mail | 0\n";

// Copies the rules file shipped in the build folder instead of one made by RulesFileBytes. It
// checks the real starter rules: the tab's caption and index, the column captions and widths, the
// first and last rows, and the row colours.
TEST_F(RulesWindowTest, ThePageShowsTheStarterRulesOfTheBuild)
{
    // The copy must succeed before start(), because the window reads Default.qzf while it is
    // created.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf"), dir.filePath("Default.qzf")));
    start();
    EXPECT_EQ(form->PageControl->tabText(form->PageControl->indexOf(form->TabSheetRules)), "Filtering Rules");
    EXPECT_EQ(form->PageControl->indexOf(form->TabSheetRules), 2);
    const char* captions[] = {"Object", "Check type", "Value", "Kind", "Likelihood"};
    // Only four widths are listed, so the loop skips the width check for the Likelihood column (c
    // < 4).
    const int widths[] = {160, 100, 140, 45};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(tree()->model()->headerData(c, Qt::Horizontal).toString(), QString::fromLatin1(captions[c]));
        if (c < 4) {
            EXPECT_EQ(tree()->Header()->ColumnWidth(c), widths[c]);
        }
    }
    // Groups show "[operator OR]" in the Check type cell. A likelihood of 0 shows as "n/a", as the
    // To rule of kMine (0 in the text) shows in LoadCommand below.
    const QString shown = cells();
    EXPECT_TRUE(shown.startsWith("Flagged by the server | [operator OR] | any of the following | Spam | n/a\n"
                                 "  X-Spam-Flag | contains | *yes* | Spam | 90\n"))
        << shown.toStdString();
    // The lists judge last.
    EXPECT_TRUE(shown.endsWith("Black list | [operator OR] | any of the following | Spam | n/a\n"
                               "White list | [operator OR] | any of the following | Mail | n/a\n"))
        << shown.toStdString();
    // The caption has no ":name" suffix because no CustomRules setting is written; StartUpLoad
    // shows the suffix appearing only when one is.
    EXPECT_EQ(form->windowTitle(), "Tarnock 2.3");
    // Loading the shipped file raises no message box at all.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(form->CheckBoxCase->text(), "&Case sensitivity");
    EXPECT_TRUE(form->TabSheetRules->isAncestorOf(form->CheckBoxCase));

    // Rows are drawn in their kind's colour.
    form->resize(900, 600);
    form->PageControl->setCurrentWidget(form->TabSheetRules);
    form->show();
    // Pixels are read two pixels in from the right edge of the Likelihood cell, at the row's
    // vertical centre.
    const QImage shot = tree()->viewport()->grab().toImage();
    const QRect spamRow = tree()->GetDisplayRect(tree()->GetFirst(), 4);
    // GetLastChild(nullptr) is the last top-level row, the White list of kind Mail; GetFirst() is
    // the Spam row "Flagged by the server".
    const QRect mailRow = tree()->GetDisplayRect(tree()->GetLastChild(nullptr), 4);
    // An empty rectangle means the row has no place in the viewport, so the pixel reads below
    // would be meaningless.
    ASSERT_FALSE(mailRow.isEmpty());
    EXPECT_EQ(QColor(shot.pixel(mailRow.right() - 2, mailRow.center().y())), QColor(0xE0, 0xFF, 0xE0));
    EXPECT_EQ(QColor(shot.pixel(spamRow.right() - 2, spamRow.center().y())), QColor(0xFF, 0xCC, 0xB0));
    // The screenshot is taken only when this environment variable names a folder; unset, nothing
    // is written.
    const QString screenshots = qEnvironmentVariable("TARNOCK_SCREENSHOTS");
    if (!screenshots.isEmpty())
        form->grab().save(screenshots + "/filtering-rules.png");
}

// The names of the starter rules' groups and objects show whole at the
// window's first size and widened, in the room the other columns leave; the
// width kept for the settings is the one set, and a width from the settings
// file is the least the column gets.
TEST_F(RulesWindowTest, RuleNamesGetTheFreeRoomOfTheTree)
{
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/Default.qzf"), dir.filePath("Default.qzf")));
    // kept is the width Header()->ColumnWidth(0) must report: 160 by default, or the C00 value of
    // the RuleColumn section when the settings give one.
    const struct {
        const char* name;
        QByteArray settings;
        int kept;  // what the settings keep
    } cases[] = {
        {"the designed width", "", 160},
        {"a width of the settings file", "[RuleColumn]\r\nC00=420\r\n", 420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten before each start so the new window reads this case's RuleColumn section.
        writeFile("TarnockS.ini", "[Data]\r\nServerActive=0\r\n" + c.settings);
        start();
        VirtualStringTree* t = tree();
        // Expanding every node makes the children's object names count toward the text the first
        // column has to fit.
        t->FullExpand(nullptr);
        form->PageControl->setCurrentWidget(form->TabSheetRules);
        // At both window widths the shown column may grow, but the width kept for the settings
        // must stay the case's value.
        for (int width : {900, 1280}) {
            SCOPED_TRACE(width);
            form->resize(width, 600);
            form->show();
            ASSERT_TRUE(WaitUntil([&] { return t->isVisible() && t->viewport()->width() > 0; }));
            QHeaderView* h = t->header();
            // Every name whole, or all the room the other columns leave (no
            // empty part at the right while a name is cut).
            EXPECT_TRUE(WaitUntil([&] { return FirstColumnFitsOrFills(t); })) << h->sectionSize(0) << " for " << t->ColumnTextWidth(0);
            // The group names always fit.
            const QFontMetrics metrics(t->font());
            // The column is at least the longest group name's advance plus 60 pixels.
            EXPECT_GE(h->sectionSize(0), metrics.horizontalAdvance(QStringLiteral("Flagged by the server")) + 60);
            EXPECT_GE(h->sectionSize(0), c.kept);
            EXPECT_EQ(t->Header()->ColumnWidth(0), c.kept);
            // The scroll bar is checked only for the 160 case; with a minimum of 420 the columns
            // are allowed to overflow.
            if (c.kept < 200) {
                EXPECT_FALSE(t->horizontalScrollBar()->isVisible());
            }
        }
        // The window is destroyed so the next case's start() builds a new one from the rewritten
        // settings.
        form.reset();
    }
}

// "Case sensitivity" looks like a button across the editor's column and
// acts like one: a click anywhere on it toggles it (not only on its text),
// as do Space while it has the focus and its mnemonic.
TEST_F(RulesWindowTest, CaseSensitivityToggleReactsOnItsWholeFace)
{
    startWithRules(kMine);
    QCheckBox* box = form->CheckBoxCase;
    // The box spans the editor panel's content width, give or take two pixels.
    EXPECT_GE(box->width(), form->PanelRuleEditor->contentsRect().width() - 2);
    const QString text = box->text().remove(QLatin1Char('&'));
    // Assumes centred text: the text ends at (width + text advance) / 2. For a width of 300 and a
    // text of 100, that is 200, so a click at 297 lands well clear of it.
    const int textEnd = (box->width() + box->fontMetrics().horizontalAdvance(text)) / 2;
    // Makes sure the right-edge clicks below hit the blank face, not the text.
    ASSERT_LT(textEnd + 4, box->width() - 3) << "the button is wider than its text";
    bool expected = box->isChecked();
    // The right middle, the top-left corner, the centre and the bottom-right corner; each click
    // must flip the state once.
    for (const QPoint at : {QPoint(box->width() - 3, box->height() / 2), QPoint(2, 2), box->rect().center(),
                            QPoint(box->width() - 3, box->height() - 3)}) {
        input::ClickAt(box, at);
        expected = !expected;
        EXPECT_EQ(box->isChecked(), expected) << at.x() << "," << at.y();
    }
    box->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return box->hasFocus(); }));
    // Space flips it once more, so the state is now the opposite of expected.
    input::TypeKey(box, Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(box->isChecked(), !expected);
    // Focus moves to the tree so Alt+C reaches the box through its mnemonic ("&Case" in the text)
    // rather than through focus. The mnemonic flips the box back to expected.
    static_cast<QWidget*>(tree())->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return tree()->hasFocus(); }));
    EXPECT_TRUE(input::PressKeyWithShortcuts(Qt::Key_C, Qt::AltModifier));
    // A mnemonic shows the press a moment before the click.
    EXPECT_TRUE(WaitUntil([&] { return box->isChecked() == expected; }));
}

// Each case rewrites the settings and rules files, starts a new window, and checks the node count,
// the caption, and whether exactly one warning box came.
TEST_F(RulesWindowTest, StartUpLoad)
{
    const QByteArray mine = RulesFileBytes(kMine);
    QByteArray damaged = mine;
    // Dropping the last 10 bytes keeps the header line but cuts the stream; the case shows all
    // three nodes still load and nothing is told.
    damaged.truncate(damaged.size() - 10);
    const struct {
        const char* name;
        const char* customRules;          // the setting, empty: none
        const char* file;                 // the file written, relative to the program folder
        QByteArray bytes;
        int nodes;
        const char* caption;
        bool warned;
    } cases[] = {
        {"no rules file: an empty tree, silently", "", nullptr, {}, 0, "Tarnock 2.3", false},
        {"the default file", "", "Default.qzf", mine, 3, "Tarnock 2.3", false},
        {"CustomRules names a file", "/RULES/my.qzf", "my.qzf", mine, 3, "Tarnock 2.3:my.qzf", false},
        {"CustomRules names a missing file: empty, silently", "/RULES/gone.qzf", nullptr, {}, 0,
         "Tarnock 2.3:gone.qzf", false},
        {"a relative CustomRules is beside the program", "rel.qzf", "rel.qzf", mine, 3, "Tarnock 2.3:rel.qzf",
         false},
        {"a wrong header line is told, the tree stays empty", "", "Default.qzf", "Some other file\r\n" + mine,
         0, "Tarnock 2.3", true},
        {"a damaged stream keeps what was read, silently", "", "Default.qzf", damaged, 3, "Tarnock 2.3",
         false},
        {"a CustomRules file of another format is told too", "/RULES/my.qzf", "my.qzf",
         "Not a rules file at all, but long enough\r\n", 0, "Tarnock 2.3:my.qzf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears program-wide state such as CustomRules, so nothing from the previous case leaks
        // into this start.
        ResetProgramGlobals();
        boxes.clear();
        // An earlier case may have written Default.qzf; the cases without a file rely on its
        // absence.
        QDir(dir.path()).remove("Default.qzf");
        // "/RULES" becomes the test folder, so "/RULES/my.qzf" turns into an absolute path there.
        // "rel.qzf" has no prefix and stays relative.
        QByteArray custom = QByteArray(c.customRules).replace("/RULES", QFile::encodeName(dir.path()));
        // With an empty setting no CustomRules line is written at all.
        writeFile("TarnockS.ini", "[Data]\r\nServerActive=0\r\n"
                                      + (custom.isEmpty() ? QByteArray() : "CustomRules=" + custom + "\r\n"));
        if (c.file)
            writeFile(c.file, c.bytes);
        // The box runs the event loop: the window must be whole by then,
        // its status timer running and every command there.
        bool wholeAtBox = false;
        // Replaces the fixture's answerer for this test. At the moment a box appears, it records
        // whether the global window, its poll command and its network timer already exist.
        SetMessageBoxAnswerer([&](const MessageBoxRequest& r) {
            boxes.push_back(r);
            wholeAtBox = POP3ServerFilterForm && POP3ServerFilterForm->cmPollServer
                && POP3ServerFilterForm->TimerNetworkActivity->IsRunning();
            return IDOK;
        });
        start();
        EXPECT_EQ(tree()->TotalCount(), c.nodes);
        EXPECT_EQ(form->windowTitle(), QString::fromLatin1(c.caption));
        // The warning comes from the event loop once the program has started.
        QCoreApplication::sendPostedEvents(form.get(), 0);
        ASSERT_EQ(boxes.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(boxes[0].text, "Incorrect file format");
            EXPECT_EQ(boxes[0].caption, "Warning");
            EXPECT_TRUE(wholeAtBox);
        }
        // No load, failed or partial, marks the rules as modified.
        EXPECT_FALSE(form->FRulesModified);
        form.reset();
    }
}

// The exit save writes Default.qzf only when FRulesModified is set. After a damaged load it also
// needs a real edit, as the last two cases show.
TEST_F(RulesWindowTest, ExitSave)
{
    const QByteArray mine = RulesFileBytes(kMine);
    QByteArray damaged = mine;
    damaged.truncate(damaged.size() - 10);
    // None leaves the flag unset; Modified only sets FRulesModified; ModifiedAndEdited also
    // appends a top-level From rule.
    enum Change { None, Modified, ModifiedAndEdited };
    const struct {
        const char* name;
        QByteArray before;   // Default.qzf at start
        Change change;
        bool written;
    } cases[] = {
        {"no change: the file is not written", mine, None, false},
        {"no change and no file: none is made", {}, None, false},
        {"a change is written", mine, ModifiedAndEdited, true},
        {"a change to an empty tree makes the file", {}, ModifiedAndEdited, true},
        {"after a load that failed part-way the partial tree is not written back", damaged, Modified, false},
        {"unless the rules were changed after it", damaged, ModifiedAndEdited, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetProgramGlobals();
        QDir(dir.path()).remove("Default.qzf");
        if (!c.before.isEmpty())
            writeFile("Default.qzf", c.before);
        start();
        if (c.change != None)
            form->FRulesModified = true;
        if (c.change == ModifiedAndEdited) {
            // The new rule is the last root child, whose Value is read back after the save.
            VirtualNode* n = tree()->AddChild(nullptr);
            tree()->SetCheckType(n, ctCheckBox);
            RuleNodeData* r = record(n);
            SetRuleText(r->Object, "From");
            SetRuleText(r->Value, "*@new.example*");
            r->Kind = kKindSpam;
        }
        // Counted before close so the reread file is compared with the tree as it stood at exit.
        const int nodes = tree()->TotalCount();
        close();
        const QByteArray after = readFile("Default.qzf");
        if (c.written) {
            RuleTree reread;
            const RulesFileContent content = SplitRulesFile(after);
            // SplitRulesFile separates the header from the stream; the stream is loaded only after
            // an Ok status.
            ASSERT_EQ(content.status, RulesFileStatus::Ok);
            reread.LoadFromStream(content.stream);
            EXPECT_EQ(reread.Count(), nodes);
            EXPECT_EQ(RuleText(reread.RootNode()->children.back()->data.Value), QByteArray("*@new.example*"));
        } else {
            EXPECT_EQ(after, c.before);
        }
        // Saving to Default.qzf at exit never adds a CustomRules setting.
        EXPECT_FALSE(readFile("TarnockS.ini").contains("CustomRules"));
        form.reset();
    }
}

// File names are case-sensitive here: "default.qzf" beside "Default.qzf" is
// the user's own file, and it stays the rules file from one start to the next.
TEST_F(RulesWindowTest, RulesNamedLikeTheDefaultInAnotherCaseSurviveTwoStarts)
{
    // Two files whose names differ only in case; CustomRules holds the absolute path of the
    // lower-case one.
    writeFile("Default.qzf", RulesFileBytes("Starter | OR | any of the following | Spam | 0\n"));
    writeFile("default.qzf", RulesFileBytes(kMine));
    const QByteArray mine = QFile::encodeName(dir.filePath("default.qzf"));
    writeFile("TarnockS.ini", "[Data]\r\nServerActive=0\r\nCustomRules=" + mine + "\r\n");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        ResetProgramGlobals();
        start();
        // Formatting the tree back to text and matching kMine shows the lower-case file was
        // loaded, not the starter.
        EXPECT_EQ(rulesText(), QByteArray(kMine));
        EXPECT_EQ(form->windowTitle(), "Tarnock 2.3:default.qzf");
        close();
        form.reset();
        // After each close the settings still name the lower-case file, so the second run starts
        // from the same setting.
        EXPECT_TRUE(readFile("TarnockS.ini").contains("CustomRules=" + mine + "\r\n"));
    }
}

TEST_F(RulesWindowTest, ExitSaveGoesToCustomRulesAndAFailureIsToldOnce)
{
    writeFile("mine.qzf", RulesFileBytes(kMine));
    writeFile("TarnockS.ini", "[Data]\r\nServerActive=0\r\nCustomRules=" + QFile::encodeName(dir.filePath("mine.qzf"))
                                  + "\r\n");
    start();
    form->FRulesModified = true;
    // Changes the first top-level rule, "Mine", to likelihood 33 so the reread below can show the
    // save went to mine.qzf.
    record(tree()->GetFirst())->Likelihood = 33;
    close();
    // The exit save did not create Default.qzf beside the custom file.
    EXPECT_FALSE(QFile::exists(dir.filePath("Default.qzf")));
    RuleTree reread;
    reread.LoadFromStream(ReadRulesFile(dir.filePath("mine.qzf")).stream);
    EXPECT_EQ(reread.RootNode()->children[0]->data.Likelihood, 33);
    form.reset();

    // A rules file that cannot be replaced: told once, and the program closes.
    ResetProgramGlobals();
    // The folder does not exist, so the start loads an empty tree silently (as in StartUpLoad),
    // but the exit save must fail.
    writeFile("TarnockS.ini", "[Data]\r\nServerActive=0\r\nCustomRules=" + QFile::encodeName(dir.filePath("no/such/x.qzf"))
                                  + "\r\n");
    boxes.clear();
    start();
    form->FRulesModified = true;
    // Both calls must let the window close. The second close raises no second box, so exactly one
    // warning is expected.
    close();
    close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("The rules could not be saved:")) << boxes[0].text.toStdString();
    EXPECT_EQ(boxes[0].caption, "Warning");
}

// All steps share one window, and each step starts from the state the previous step left.
TEST_F(RulesWindowTest, LoadCommand)
{
    writeFile("Default.qzf", RulesFileBytes("Subject | contains | *a* | Spam | 0\n"));
    // Reversed column positions, so a load must also apply this column order (checked below).
    writeFile("other.qzf", RulesFileBytes(kMine, {4, 3, 2, 1, 0}));
    writeFile("wrong.qzf", "Not a rules file at all, not at all\r\n");
    start();
    const QString other = dir.filePath("other.qzf");

    // A changed tree asks first; No keeps everything.
    form->FRulesModified = true;
    // The answer No stops before any dialog, and the tree keeps its single node.
    boxAnswer = IDNO;
    form->cmLoadRules->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Current tree of rules has been changed but is not saved. The changes will be lost. "
                             "Proceed?");
    EXPECT_EQ(boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(tree()->TotalCount(), 1);

    // Yes, then a cancelled dialog: nothing.
    boxAnswer = IDYES;
    // An empty answer is the cancelled dialog. FRulesModified is still set, so the question is
    // asked again first.
    dialogAnswer.clear();
    form->cmLoadRules->trigger();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, FileDialogKind::Open);
    EXPECT_EQ(dialogs[0].filter, "Spam filtering rules (*.qzf)");
    EXPECT_EQ(dialogs[0].defaultExtension, "qzf");
    EXPECT_EQ(tree()->TotalCount(), 1);

    // A file of another format is told and changes nothing.
    boxes.clear();
    dialogAnswer = dir.filePath("wrong.qzf");
    form->cmLoadRules->trigger();
    // Two boxes: the question about unsaved changes, then the format warning.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Incorrect file format");
    EXPECT_EQ(tree()->TotalCount(), 1);
    // A rejected file does not become the rules file.
    EXPECT_TRUE(CustomRules.isEmpty());

    // The file: the tree, the column order, the name and the caption;
    // FRulesModified stays as it was.
    boxes.clear();
    dialogAnswer = other;
    form->cmLoadRules->trigger();
    // The To rule's likelihood of 0 shows as "n/a", like the group's.
    EXPECT_EQ(cells(), "Mine | [operator OR] | any of the following | Spam | n/a\n"
                       "  Subject | contains | *offer* | Spam | 60\n"
                       "To | exists | - | Mail | n/a\n");
    // Column 0 now sits at position 4 and column 4 at position 0, as written in other.qzf.
    EXPECT_EQ(tree()->Header()->ColumnPosition(0), 4);
    EXPECT_EQ(tree()->Header()->ColumnPosition(4), 0);
    EXPECT_EQ(CustomRules, QFile::encodeName(other));
    EXPECT_EQ(form->windowTitle(), "Tarnock 2.3:other.qzf");
    // It was set before the load and stays set; a successful load does not clear it.
    EXPECT_TRUE(form->FRulesModified);

    // An unchanged tree asks nothing.
    form->FRulesModified = false;
    boxes.clear();
    form->cmLoadRules->trigger();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RulesWindowTest, SaveCommand)
{
    writeFile("Default.qzf", RulesFileBytes(kMine));
    start();
    // Swaps the first two columns; the saved file must carry this order.
    tree()->Header()->SetColumnPositions({1, 0, 2, 3, 4});

    dialogAnswer = dir.filePath("saved.qzf");
    form->cmSaveRules->trigger();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, FileDialogKind::Save);
    // Compared with bytes built from kMine and the same positions, so both the rules and the
    // column order must be in the file.
    EXPECT_EQ(readFile("saved.qzf"), RulesFileBytes(kMine, {1, 0, 2, 3, 4}));
    EXPECT_EQ(CustomRules, QFile::encodeName(dialogAnswer));
    EXPECT_EQ(form->windowTitle(), "Tarnock 2.3:saved.qzf");
    EXPECT_FALSE(form->FRulesModified) << "saving does not change it";
    EXPECT_TRUE(boxes.empty());

    // A place that cannot be written is told; the name stays.
    dialogAnswer = dir.filePath("no/such/folder/x.qzf");
    // Writing inside a missing folder fails; CustomRules keeps the earlier saved.qzf.
    form->cmSaveRules->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("The rules could not be saved:"));
    EXPECT_EQ(CustomRules, QFile::encodeName(dir.filePath("saved.qzf")));
}

// Appended rules go into a new top-level group after the existing rules, unchecked, while the rest
// of the window's state stays put.
TEST_F(RulesWindowTest, AppendCommand)
{
    writeFile("Default.qzf", RulesFileBytes("Subject | contains | *a* | Spam | 0\n"));
    writeFile("more.qzf", RulesFileBytes(kMine, {4, 3, 2, 1, 0}));
    writeFile("wrong.qzf", "Not a rules file at all, not at all\r\n");
    start();

    dialogAnswer = dir.filePath("wrong.qzf");
    form->cmImportRules->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Incorrect file format");
    EXPECT_EQ(tree()->TotalCount(), 1);
    // A rejected file leaves the tree unmodified.
    EXPECT_FALSE(form->FRulesModified);

    dialogAnswer = dir.filePath("more.qzf");
    form->cmImportRules->trigger();
    // The new group shows "[operator OR]" in both its Object and Check type cells, and "Appended
    // Rules" as its Value. Every appended row is off; the existing Subject rule stays on.
    EXPECT_EQ(cells(), "Subject | contains | *a* | Spam | n/a\n"
                       "[operator OR] | [operator OR] | Appended Rules | Spam | n/a (off)\n"
                       "  Mine | [operator OR] | any of the following | Spam | n/a (off)\n"
                       "    Subject | contains | *offer* | Spam | 60 (off)\n"
                       "  To | exists | - | Mail | n/a (off)\n");
    // The group is the second top-level node, after the single Subject rule loaded at start.
    VirtualNode* group = tree()->GetNextSibling(tree()->GetFirst());
    EXPECT_EQ(tree()->CheckType(group), ctTriStateCheckBox);
    EXPECT_EQ(record(group)->CheckType, -1);
    EXPECT_EQ(record(group)->Operator, kOperatorOr);
    EXPECT_TRUE(form->FRulesModified);
    // The importing flag is clear again once the append is over.
    EXPECT_FALSE(form->FImportingRules);
    // The column order stored in more.qzf is ignored.
    EXPECT_EQ(tree()->Header()->ColumnPosition(0), 0) << "the imported column order is dropped";
    // Appending does not make the appended file the rules file.
    EXPECT_TRUE(CustomRules.isEmpty());
}

} // namespace
