#pragma once
// The main window offscreen in a private program folder for the tests of the
// "Filtering Rules" page: rules files written and read, message boxes and
// file dialogs answered in advance, the tree's cells as the page shows them.
#include "classify/rule_tree.h"
#include "classify/rule_tree_text.h"
#include "classify/rules_file.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "ui/main_window.h"
#include "ui/virtual_rule_tree.h"
#include "qt_app.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QStringList>

#include <memory>
#include <vector>

// The rules of the tests as a file's bytes.
inline QByteArray RulesFileBytes(const char* text, const RuleColumnPositions& columns = {0, 1, 2, 3, 4})
{
    RuleTree tree;
    QString error;
    EXPECT_TRUE(ParseRuleTreeText(text, tree, &error)) << error.toStdString();
    return MakeRulesFile(columns, tree.SaveToStream());
}

class RulesWindowTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        writeFile("TarnockS.ini", "[Data]\r\nServerActive=0\r\n");
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return boxAnswer;
        });
        SetFileDialogAnswerer([this](const FileDialogRequest& r) {
            dialogs.push_back(r);
            return dialogAnswer;
        });
    }
    void TearDown() override
    {
        form.reset();
        SetMessageBoxAnswerer({});
        SetFileDialogAnswerer({});
        FreshProgramFolderTest::TearDown();
    }

    void writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readFile(const QString& name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void start()
    {
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        form->FormCreate();
    }
    // The window started on these rules, every question answered yes,
    // showing the rules page.
    void startWithRules(const char* rules)
    {
        writeFile("Default.qzf", RulesFileBytes(rules));
        boxAnswer = IDYES;
        start();
        showPage(form->TabSheetRules);
    }

    // A control of the window by its object name.
    template <class W>
    W* control(const char* name) const
    {
        W* w = form->findChild<W*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    // The window shown with one of its pages, its rules tree laid out.
    void showPage(QWidget* page)
    {
        form->resize(1100, 650);
        form->PageControl->setCurrentWidget(page);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return tree()->isVisible() && tree()->viewport()->width() > 0; }));
        QApplication::processEvents();
    }
    VirtualStringTree* tree() const { return form->VirtualTree; }
    // One line per node: indentation, the five cell texts, the check state.
    QString cells() const
    {
        QString out;
        VirtualStringTree* t = tree();
        for (VirtualNode* n = t->GetFirst(); n; n = t->GetNext(n)) {
            QStringList texts;
            for (int c = 0; c < 5; ++c) {
                QString s;
                form->VirtualTreeGetText(t, n, c, ttNormal, s);
                texts << s;
            }
            out += QString(2 * t->GetNodeLevel(n), QLatin1Char(' ')) + texts.join(QStringLiteral(" | "))
                + (t->CheckState(n) == csCheckedNormal ? QString() : QStringLiteral(" (off)")) + QLatin1Char('\n');
        }
        return out;
    }
    RuleNodeData* record(VirtualNode* n) const { return tree()->GetNodeData<RuleNodeData>(n); }
    // The whole rules tree in the readable text form.
    QByteArray rulesText() const { return FormatRuleTreeText(VirtualRuleTree(tree())); }
    void close() { ASSERT_TRUE(form->FormCloseQuery()); }

    std::unique_ptr<TPOP3ServerFilterForm> form;
    std::vector<MessageBoxRequest> boxes;
    int boxAnswer = IDOK;
    std::vector<FileDialogRequest> dialogs;
    QString dialogAnswer;
};
