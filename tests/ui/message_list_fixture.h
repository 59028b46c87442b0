/*
 * Builds the main window on a fresh program folder with the server switched off, records every
 * message box it raises and answers each with OK, and gives the view tests helpers over it. Tests
 * put rows straight into the two virtual trees with addAccount and addMessage, which fill the
 * VTMessageData of each node. They read the rows back only through each tree's Qt model, using
 * indexOf, shown and shownNumbers, and drive the window through the input helpers. SetUp must run
 * before any helper. showList must run before anything that needs geometry, such as clicks,
 * visualRect or header positions. TearDown destroys the window before it removes the hooks it
 * installed.
 */
#pragma once
// A real main window from default settings in a private program folder,
// with message-list rows built from real VTMessageData, and the clicks and
// key presses a person would make on it.
#include "platform/clock.h"
#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/client_custom_data.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "qt_app.h"
#include "ui/main_window.h"
#include "ui_test_app.h"
#include "widget_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTemporaryDir>

#include <list>
#include <memory>

// Cases name only the fields they need with designated initializers; the
// rest keep their defaults, which g++ 12 would warn about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace msglist {

// The values one message row receives. Tests name only the fields they need; the rest default to
// row number 1, state HeaderCached and decision -1, which the view tests treat as an undecided row
// (0 marks mail, 1 marks spam).
struct MessageSpec {
    int number = 1;
    QByteArray subject;
    QByteArray from;
    QByteArray to;
    float likelihood = 0.0f;
    int decision = -1;
    MessageState state = HeaderCached;
    double arrival = 0.0;
    int size = 0;
    QByteArray headerPath;
    QByteArray messagePath;
};

// Fixture for one case. The window, the borrowed list and cache trees, the account records and the
// recorded boxes all live for exactly one test.
class MessageListTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        // Sets the test clock to a null time, as TearDown does again, so a time fixed by one case
        // cannot leak into the next.
        Clock::setNowForTest(QDateTime());
        ASSERT_TRUE(dir.isValid());
        // Each box is appended to boxes and answered with IDOK, so no modal box blocks a test, and
        // cases can check caption, text and flags afterwards.
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        WriteServerOffSettings(dir);
        form = std::make_unique<TPOP3ServerFilterForm>();
        // Both trees belong to the form; these pointers are valid only until TearDown resets it.
        list = form->VirtualTreeMessages;
        cache = form->VirtualTreeCache;
    }
    void TearDown() override
    {
        // The window goes first, while the answerer is still installed, so a box raised during
        // shutdown is still answered and recorded.
        form.reset();
        SetMessageBoxAnswerer(nullptr);
        Clock::setNowForTest(QDateTime());
        FreshProgramFolderTest::TearDown();
    }

    // Shows the window with the message list page in front.
    void showList()
    {
        form->PageControl->setCurrentWidget(form->TabSheetMessages);
        form->resize(1200, 700);
        form->show();
        // Header positions and visual rectangles have no meaning until the viewport has been laid
        // out with a real width.
        ASSERT_TRUE(WaitUntil([&] { return list->isVisible() && list->viewport()->width() > 0; }));
        QApplication::processEvents();
    }

    // An account row as the local server makes it: check type 1, its
    // account record naming it.
    VirtualNode* addAccount(const QByteArray& user, const QByteArray& server = "pop.example.org",
                            VirtualStringTree* tree = nullptr)
    {
        tree = tree ? tree : list;
        // A std::list of unique_ptr gives each ClientCustomData a fixed address, which the rows
        // point to for the whole case.
        auto& account = accounts.emplace_back(std::make_unique<ClientCustomData>());
        account->UserName = user;
        account->ServerAsTyped = server;
        VirtualNode* row = tree->AddChild(nullptr);
        // Account rows get a tri-state box and message rows a plain one; the view tests tell the
        // two kinds apart by this.
        tree->SetCheckType(row, ctTriStateCheckBox);
        VTMessageData* d = tree->GetNodeData<VTMessageData>(row);
        d->Subject = user + " @ " + server;
        d->UserDecision = -1;
        // Only message-list rows are tied to an account record. A row made in the cache tree stays
        // a plain server row whose Account is left unset.
        if (tree == list) {
            d->Account = account.get();
            account->AccountNode = row;
        }
        tree->SetExpanded(row, true);
        return row;
    }

    // A message row as the poll makes it: check type 2.
    VirtualNode* addMessage(VirtualNode* parent, const MessageSpec& m, VirtualStringTree* tree = nullptr)
    {
        tree = tree ? tree : list;
        VirtualNode* row = tree->AddChild(parent);
        tree->SetCheckType(row, ctCheckBox);
        VTMessageData* d = tree->GetNodeData<VTMessageData>(row);
        d->Number = m.number;
        d->Subject = m.subject;
        d->From = m.from;
        d->To = m.to;
        d->Likelihood = m.likelihood;
        d->UserDecision = m.decision;
        d->State = m.state;
        d->Arrival = m.arrival;
        d->Size = m.size;
        d->HeaderPath = m.headerPath;
        d->MessagePath = m.messagePath;
        // A message under an account row shares that row's account record, which the account
        // columns read their counters from.
        if (VTMessageData* p = tree->GetNodeData<VTMessageData>(parent))
            d->Account = p->Account;
        tree->SetExpanded(parent, true);
        return row;
    }

    VTMessageData* data(VirtualNode* n, VirtualStringTree* tree = nullptr)
    {
        return (tree ? tree : list)->GetNodeData<VTMessageData>(n);
    }

    // Depth-first search of the model for the row whose internal pointer is the node. It returns
    // that row's index in the requested column, or an invalid index when the row is not in the
    // model.
    static QModelIndex indexOf(VirtualStringTree* tree, const VirtualNode* n, int column = 0,
                               const QModelIndex& parent = QModelIndex())
    {
        QAbstractItemModel* m = tree->model();
        for (int r = 0; r < m->rowCount(parent); ++r) {
            const QModelIndex i = m->index(r, 0, parent);
            if (i.internalPointer() == n)
                return m->index(r, column, parent);
            const QModelIndex deeper = indexOf(tree, n, column, i);
            if (deeper.isValid())
                return deeper;
        }
        return {};
    }

    // What the view shows in a cell, through its model.
    QString shown(VirtualNode* n, int column, int role = Qt::DisplayRole, VirtualStringTree* tree = nullptr)
    {
        const QModelIndex i = indexOf(tree ? tree : list, n, column);
        // The marker makes a failed comparison show that the row was absent, instead of showing an
        // empty text.
        return i.isValid() ? i.data(role).toString() : QStringLiteral("<hidden>");
    }
    QVariant shownData(VirtualNode* n, int column, int role, VirtualStringTree* tree = nullptr)
    {
        const QModelIndex i = indexOf(tree ? tree : list, n, column);
        return i.isValid() ? i.data(role) : QVariant();
    }

    // The message rows of an account in the order the view shows them.
    std::vector<int> shownNumbers(VirtualNode* account, VirtualStringTree* tree = nullptr)
    {
        tree = tree ? tree : list;
        std::vector<int> numbers;
        const QModelIndex parent = indexOf(tree, account);
        for (int r = 0; r < tree->model()->rowCount(parent); ++r)
            numbers.push_back(tree->model()->index(r, 0, parent).data().toInt());
        return numbers;
    }

    static void sendMouse(QWidget* target, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::KeyboardModifiers m)
    {
        input::SendMouse(target, type, p, b, m);
    }
    static void clickAt(QWidget* target, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        input::ClickAt(target, p, m);
    }
    void clickHeader(VirtualStringTree* tree, int column)
    {
        QHeaderView* h = tree->header();
        // The click lands 10 pixels inside the section's left edge at mid-height.
        // sectionViewportPosition already accounts for horizontal scrolling.
        clickAt(h->viewport(), QPoint(h->sectionViewportPosition(column) + 10, h->height() / 2));
    }
    void clickCell(VirtualNode* n, int column, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        const QModelIndex i = indexOf(list, n, column);
        ASSERT_TRUE(i.isValid());
        // Needs showList first; before that visualRect has no usable geometry.
        clickAt(list->viewport(), list->visualRect(i).center(), m);
    }
    void clickCheckBox(VirtualNode* n, Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        ASSERT_TRUE(indexOf(list, n, 0).isValid());
        input::ClickCheckBox(list, n, m);
    }
    static void typeKey(QWidget* w, int key, const QString& text = QString(), Qt::KeyboardModifiers m = Qt::NoModifier)
    {
        input::TypeKey(w, key, text, m);
    }
    static void typeText(QWidget* w, const QString& text) { input::TypeText(w, text); }

    // The view tests read panel 1 for the search text and panel 2 for search hints.
    QString panel(int i) const { return form->StatusPanels[i]->text(); }

    std::unique_ptr<TPOP3ServerFilterForm> form;
    VirtualStringTree* list = nullptr;
    VirtualStringTree* cache = nullptr;
    std::list<std::unique_ptr<ClientCustomData>> accounts;
    std::vector<MessageBoxRequest> boxes;
};

} // namespace msglist
