// The plug-in rules in the rules editor of the real main window, with test
// plug-ins loaded as at start: the "[Plugin]" object in the fields and its
// value list, the plug-in chosen from the Object cell's menu, the Value cell
// customised through the plug-in (every answer it can give), and the mark
// that tells which settings a rule's plug-in has.
#include "plugin_test_support.h"
#include "qt_app.h"
#include "ui/rules_window_fixture.h"
#include "ui/widget_input.h"

#include "classify/rule_editing.h"
#include "proxy/program_globals.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>

namespace {

using namespace input;

// One rule per test plug-in, each with distinct parameters, plus "Missing", for which no library
// is copied, so no plug-in of that name is loaded. rule() finds each rule by the plug-in name
// before the "|".
const char kRules[] = "[Plugin] | validates | Customizes|old | Spam | 0\n"
                      "[Plugin] | validates | CustomizeFails|keep | Spam | 0\n"
                      "[Plugin] | invalidates | RevisionOneSetup|p | Mail | 0\n"
                      "[Plugin] | validates | GlobalOnly|g | Spam | 0\n"
                      "[Plugin] | validates | NoSettings|n | Spam | 0\n"
                      "[Plugin] | validates | Missing|m | Spam | 0\n";

// The rules file and the five test libraries are in place before the session is made and before
// start() opens the main window, so the editor sees the plug-ins as they are loaded at start.
class RulesEditorPluginsTest : public RulesWindowTest {
protected:
    void SetUp() override
    {
        RulesWindowTest::SetUp();
        writeFile("Default.qzf", RulesFileBytes(kRules));
        plugins.addFile(TestPluginPath("customizes"), "customizes.so");
        plugins.addFile(TestPluginPath("customize_fails"), "customize_fails.so");
        plugins.addFile(TestPluginPath("revision1_setup"), "setup.so");
        plugins.addFile(TestPluginPath("revision1_global"), "global.so");
        plugins.addFile(TestPluginPath("revision1_none"), "none.so");
        session = std::make_unique<PluginHostSession>(plugins.path());
        start();
        showPage(form->TabSheetRules);
        // Calls the plug-ins received while the window started are discarded; only calls caused by
        // each test are checked.
        journal.clear();
    }
    void TearDown() override
    {
        // The window is destroyed before the session, the reverse of the order they were created
        // in.
        form.reset();
        session.reset();
        RulesWindowTest::TearDown();
    }

    // The rule of a plug-in, by the plug-in's name.
    VirtualNode* rule(const QByteArray& plugin) const
    {
        // A linear walk over all nodes, comparing the plug-in name taken from each rule's Value.
        // If no rule matches, it records a test failure and returns nullptr.
        for (VirtualNode* n = tree()->GetFirst(); n; n = tree()->GetNext(n))
            if (PluginRuleName(RuleText(record(n)->Value)) == plugin)
                return n;
        ADD_FAILURE() << "no rule of " << plugin.constData();
        return nullptr;
    }
    QByteArray value(VirtualNode* n) const { return RuleText(record(n)->Value); }
    // F2 on a cell, as a person starts editing it.
    void edit(VirtualNode* n, int column)
    {
        // Scrolling first keeps the cell's display rectangle on the viewport, so the click lands
        // on that cell and focuses it before F2 starts editing. processEvents lets the editing the
        // key starts run before the caller inspects its effects.
        tree()->ScrollIntoView(n, false);
        ClickAt(tree()->viewport(), tree()->GetDisplayRect(n, column).center());
        TypeKey(tree(), Qt::Key_F2);
        QApplication::processEvents();
    }
    // The texts of the message boxes requested since boxes was last cleared, in order.
    QStringList boxTexts() const
    {
        QStringList out;
        for (const MessageBoxRequest& b : boxes)
            out << b.text;
        return out;
    }

    PluginJournal journal;
    TestProgramFolder plugins;
    std::unique_ptr<PluginHostSession> session;
};

TEST_F(RulesEditorPluginsTest, TheValueCellIsCustomisedThroughThePlugin)
{
    struct Case {
        const char* plugin;
        int answer;                 // to the question, when one is asked
        const char* valueAfter;
        QStringList boxes;
        QList<QByteArray> calls;    // the plug-in's setup calls, in its journal
        const char* status;         // panel 2 of the status bar
    };
    // The question asked when a plug-in does not customise single rules. Its answer, set through
    // boxAnswer, decides whether the general settings dialog is opened.
    const QString notImplemented = QStringLiteral(
        "This plugin does not support single rule customization. Do you want to view general settings for the "
        "plugin (if any)?");
    // RevisionOneSetup is listed twice: OK leads on to OpenSettingsDialog, Cancel stops after
    // CustomizeRule. For NoSettings the plug-in gets no setup call at all. For Missing no box
    // appears, only the status message.
    const Case cases[] = {
        // New parameters: the plug-in's line breaks and comma never reach the rule.
        {"Customizes", IDOK, "Customizes|level=3~strict  second line", {}, {"CustomizeRule [old]"}, ""},
        {"CustomizeFails", IDOK, "CustomizeFails|keep", {"Plugin rule customization failed!"},
         {"CustomizeRule [keep]"}, ""},
        {"RevisionOneSetup", IDOK, "RevisionOneSetup|p", {notImplemented}, {"CustomizeRule [p]", "OpenSettingsDialog"},
         ""},
        {"RevisionOneSetup", IDCANCEL, "RevisionOneSetup|p", {notImplemented}, {"CustomizeRule [p]"}, ""},
        {"GlobalOnly", IDOK, "GlobalOnly|g", {notImplemented}, {"CustomizeRule [g]", "OpenSettingsDialog"}, ""},
        {"NoSettings", IDOK, "NoSettings|n", {"This plugin does not support customization"}, {}, ""},
        {"Missing", IDOK, "Missing|m", {}, {}, "Error: plugin name is incorrect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + (c.answer == IDOK ? " OK" : " Cancel"));
        boxes.clear();
        journal.clear();
        // Every message box in this case gets this answer.
        boxAnswer = c.answer;
        // Status panel 2 is emptied first, so a message left by an earlier case cannot satisfy the
        // check on it.
        form->ShowStatus("", nullptr, 2);
        // Reset here so the check further down proves this edit set the flag.
        form->FRulesModified = false;
        edit(rule(c.plugin), rcValue);
        // The rule is looked up again after the edit; the plug-in name stays the same, while the
        // parameters may have changed.
        EXPECT_EQ(value(rule(c.plugin)).toStdString(), c.valueAfter);
        EXPECT_EQ(boxTexts(), c.boxes);
        QList<QByteArray> calls;
        // Only setup calls are compared; any other line in the plug-in's journal is ignored.
        for (const QByteArray& l : journal.of(c.plugin))
            if (l.startsWith("CustomizeRule") || l.startsWith("OpenSettingsDialog"))
                calls << l;
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(form->StatusPanels[2]->text().toStdString(), c.status);
        EXPECT_TRUE(form->FRulesModified) << "starting an edit marks the rules";
        // A plug-in rule's value is changed only through the plug-in, so no text editor may open
        // in the tree.
        EXPECT_EQ(tree()->viewport()->findChild<QLineEdit*>(), nullptr) << "no text editing of a plug-in's value";
    }
    // Each plug-in is asked with the parameters the cell shows; the rules
    // file keeps the customised value.
    QString s;
    // The Value cell shows only the parameters after the "|", not the plug-in name.
    form->VirtualTreeGetText(tree(), rule("Customizes"), rcValue, ttNormal, s);
    EXPECT_EQ(s, "level=3~strict  second line");
    // The save dialog is answered with this path, so save and load both use a file in the test
    // directory.
    dialogAnswer = dir.filePath("plugins.qzf");
    form->cmSaveRules->trigger();
    form->cmLoadRules->trigger();
    // A save and reload keeps the customised text exactly, blanks and "~" included.
    EXPECT_EQ(value(rule("Customizes")), "Customizes|level=3~strict  second line");
}

TEST_F(RulesEditorPluginsTest, ThePluginOfARuleIsChosenFromTheLoadedOnes)
{
    QString cell;
    // The Object cell names the plug-in inside the "[Plugin]" object.
    form->VirtualTreeGetText(tree(), rule("Customizes"), rcObject, ttNormal, cell);
    EXPECT_EQ(cell, "[Plugin:Customizes]");

    edit(rule("Customizes"), rcObject);
    // Editing the Object cell of a plug-in rule opens a menu of the loaded plug-ins instead of a
    // text editor. "Missing" is not among them.
    auto* menu = control<QMenu>("PopupPlugin");
    ASSERT_TRUE(menu->isVisible());
    QStringList names;
    for (QAction* a : menu->actions())
        names << a->text();
    // Sorted so the check does not depend on the order the plug-ins were loaded.
    names.sort();
    EXPECT_EQ(names, (QStringList{"CustomizeFails", "Customizes", "GlobalOnly", "NoSettings", "RevisionOneSetup"}));
    QAction* current = nullptr;
    QAction* other = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == "Customizes")
            current = a;
        if (a->text() == "GlobalOnly")
            other = a;
    }
    ASSERT_TRUE(current && other);
    // The rule's current plug-in is shown as the default entry and cannot be chosen again.
    EXPECT_FALSE(current->isEnabled());
    EXPECT_EQ(menu->defaultAction(), current);
    EXPECT_TRUE(other->isEnabled());
    form->FRulesModified = false;
    // Choosing another plug-in replaces the whole value with the bare name; the rule is the first
    // in the tree because kRules lists it first.
    other->trigger();
    menu->hide();
    // Another plug-in: the old one's parameters are dropped.
    EXPECT_EQ(RuleText(record(tree()->GetFirst())->Value), "GlobalOnly");
    EXPECT_TRUE(form->FRulesModified);
    EXPECT_EQ(tree()->viewport()->findChild<QLineEdit*>(), nullptr);

    // The fields: the "[Plugin]" object takes a plug-in's check type, its
    // value list holds the loaded plug-ins, the focused rule shows only its
    // plug-in's name.
    auto* field = control<QComboBox>("ComboBoxField");
    // Choosing "[Plugin]" as the field limits the check type to a plug-in's types: Contains, set
    // beforehand, becomes Validates, and LargerThan is rejected, leaving no selection.
    auto* checkType = control<QComboBox>("ComboBoxCheckType");
    auto* valueBox = control<QComboBox>("EditValue");
    field->setEditText("Subject");
    checkType->setCurrentIndex(RuleCheck::Contains);
    field->setCurrentIndex(field->findText("[Plugin]"));
    EXPECT_EQ(checkType->currentIndex(), RuleCheck::Validates);
    checkType->setCurrentIndex(RuleCheck::LargerThan);
    EXPECT_EQ(checkType->currentIndex(), -1) << "a type outside the object's is refused";
    checkType->setCurrentIndex(RuleCheck::Invalidates);
    // With empty text, the value list offers every loaded plug-in, the same five names as the
    // Object menu.
    valueBox->setEditText(QString());
    valueBox->showPopup();
    QStringList items;
    for (int i = 0; i < valueBox->count(); ++i)
        items << valueBox->itemText(i);
    valueBox->hidePopup();
    items.sort();
    EXPECT_EQ(items, names);
    valueBox->setEditText("NoSettings");
    // With no rule focused, the Add button creates a new rule from the fields; it is the tree's
    // last node.
    tree()->SetFocusedNode(nullptr);
    control<QPushButton>("ButtonRuleAdd")->click();
    VirtualNode* added = tree()->GetLast();
    ASSERT_TRUE(added);
    EXPECT_EQ(RuleText(record(added)->Object), "[Plugin]");
    EXPECT_EQ(record(added)->CheckType, RuleCheck::Invalidates);
    EXPECT_EQ(RuleText(record(added)->Value), "NoSettings");
    // Focusing an existing plug-in rule fills the fields from it: the value box shows only the
    // plug-in name, and the field shows "[Plugin]".
    tree()->SetFocusedNode(rule("CustomizeFails"));
    EXPECT_EQ(valueBox->currentText(), "CustomizeFails");
    EXPECT_EQ(field->currentText(), "[Plugin]");
}

TEST_F(RulesEditorPluginsTest, TheSettingsMarkOfAPluginRule)
{
    // The strip at the right edge of the Value cell, by the plug-in's settings.
    const QColor ruleSettings = tree()->palette().color(QPalette::ToolTipBase);
    // A plug-in with rule settings gets the tooltip base colour, one with only global settings the
    // disabled text colour. A plug-in with no settings, or one that is not loaded, gets no strip.
    const QColor globalSettings = tree()->palette().color(QPalette::Disabled, QPalette::Text);
    // An arbitrary colour to fill the image with, so any pixel that changes was painted by the
    // call.
    const QColor untouched(1, 2, 3);
    struct Case {
        const char* plugin;
        QColor mark;
    };
    const Case cases[] = {
        {"Customizes", ruleSettings},          // rule settings
        {"RevisionOneSetup", ruleSettings},    // rule and global settings: the rule's colour
        {"GlobalOnly", globalSettings},
        {"NoSettings", untouched},
        {"Missing", untouched},                // not loaded
    };
    // A 120 by 18 cell: its right edge is x = 119, and the middle row, y = 9, is sampled.
    const QRect cell(0, 0, 120, 18);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plugin);
        for (int column : {rcValue, rcObject}) {
            QImage image(cell.size(), QImage::Format_RGB32);
            image.fill(untouched);
            {
                // The painter is scoped so that painting ends before pixels are read.
                QPainter painter(&image);
                form->VirtualTreeAfterCellPaint(tree(), &painter, rule(c.plugin), column, cell);
            }
            // The mark is drawn only in the Value column; in the Object column the edge keeps the
            // fill colour.
            const QColor edge = image.pixelColor(cell.right(), cell.center().y());
            EXPECT_EQ(edge, column == rcValue ? c.mark : untouched) << "column " << column;
            // The pixel one margin in from the edge must be untouched, so the strip is no wider
            // than the tree's margin.
            EXPECT_EQ(image.pixelColor(cell.right() - tree()->Margin(), cell.center().y()), untouched)
                << "the strip is as wide as the margin";
        }
    }
    // An ordinary rule gets no mark.
    form->findChild<QComboBox*>("ComboBoxField")->setEditText("Subject");
    // A Subject rule with a plain text value, added at the tree's end like the plug-in rule above.
    form->findChild<QComboBox*>("EditValue")->setEditText("*x*");
    tree()->SetFocusedNode(nullptr);
    form->findChild<QPushButton*>("ButtonRuleAdd")->click();
    QImage image(cell.size(), QImage::Format_RGB32);
    image.fill(untouched);
    {
        QPainter painter(&image);
        form->VirtualTreeAfterCellPaint(tree(), &painter, tree()->GetLast(), rcValue, cell);
    }
    EXPECT_EQ(image.pixelColor(cell.right(), cell.center().y()), untouched);

    // Only when the variable names a directory is a picture of the window with the Customizes rule
    // focused saved there; otherwise the test ends here.
    const QString shots = qEnvironmentVariable("TARNOCK_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        tree()->SetFocusedNode(rule("Customizes"));
        QApplication::processEvents();
        form->grab().save(shots + "/rules-editor-plugins.png");
    }
}

} // namespace
