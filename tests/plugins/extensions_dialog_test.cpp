// The Extensions dialog, opened from the real main window with test
// plug-ins loaded, driven by object names.
#include "plugin_test_support.h"

#include "platform/ui/message_box.h"
#include "ui/extensions_form.h"
#include "ui/main_window.h"
#include "ui/ui_test_app.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// Every test starts from a fresh program folder, with message boxes captured instead of shown.
class ExtensionsDialogTest : public FreshProgramFolderTest {
protected:
    void SetUp() override
    {
        FreshProgramFolderTest::SetUp();
        WriteServerOffSettings(dir);
        // Each box is recorded in boxes and answered IDOK at once, so no box blocks the dialog's
        // event loop.
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The window is destroyed before the plug-in session, the reverse of the order in which
        // start creates them.
        form.reset();
        session.reset();
        // An empty function removes the capturing answerer for later tests.
        SetMessageBoxAnswerer({});
        FreshProgramFolderTest::TearDown();
    }

    void start(const std::function<void(const TestProgramFolder&)>& fill)
    {
        // The plug-in files must be in the folder before the session is created from its path.
        fill(plugins);
        session = std::make_unique<PluginHostSession>(plugins.path());
        form = std::make_unique<TPOP3ServerFilterForm>(true);
        form->FormCreate();
    }

    // Opens the dialog with the main window's command and runs check on it
    // while it is shown modally; Esc closes it afterwards.
    void withDialog(const std::function<void(TExtensionsForm*)>& check)
    {
        bool ran = false;
        // Triggering the command shows the dialog modally and does not return until it closes. The
        // check is therefore queued to run from inside the dialog's own event loop, where
        // activeModalWidget finds it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<TExtensionsForm*>(QApplication::activeModalWidget());
            EXPECT_NE(dialog, nullptr);
            if (dialog) {
                check(dialog);
                // Closing with Esc lets trigger return. Without it the test would wait on the
                // dialog.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(dialog, &esc);
            }
            ran = true;
        });
        form->findChild<QAction*>(QStringLiteral("cmShowPlugins"))->trigger();
        // Proves the queued check actually ran, not merely that the dialog closed.
        EXPECT_TRUE(ran);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // Esc closed it
    }

    static void pressEnter(TExtensionsForm* dialog)
    {
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("ListViewPlugs"));
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Return on the list is the key the dialog treats as opening the selected plug-in's
        // settings.
        QApplication::sendEvent(list, &enter);
    }

    static void select(TExtensionsForm* dialog, const QString& name)
    {
        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("ListViewPlugs"));
        // Exactly one row in column 0 must carry this name; a missing or duplicated name fails the
        // test.
        const QList<QTreeWidgetItem*> rows = list->findItems(name, Qt::MatchExactly, 0);
        ASSERT_EQ(rows.size(), 1) << name.toStdString();
        list->setCurrentItem(rows.first());
    }

    PluginJournal journal;
    TestProgramFolder plugins;
    std::unique_ptr<PluginHostSession> session;
    std::unique_ptr<TPOP3ServerFilterForm> form;
    // Every message box requested while the test runs, in order.
    std::vector<MessageBoxRequest> boxes;
};

TEST_F(ExtensionsDialogTest, ListsTheLoadedPluginsWithTheirColumns)
{
    start([](const TestProgramFolder& f) {
        f.addFile(TestPluginPath("revision0"), "RevZero.so");
        f.addFile(TestPluginPath("revision1_setup"), "Setup.so");
        f.addFile(TestPluginPath("revision1"), "rule.so");
        f.addFile(TestPluginPath("revision1_global"), "global.so");
        f.addFile(TestPluginPath("revision1_none"), "none.so");
        f.addFile(ShippedPluginPath("Quenzel"), "Quenzel.so");
        f.addFile(ShippedPluginPath("Brassik"), "Brassik.so");
    });
    QAction* command = form->findChild<QAction*>(QStringLiteral("cmShowPlugins"));
    ASSERT_NE(command, nullptr);
    // The ampersand that marks a mnemonic is removed before the text is compared.
    EXPECT_EQ(command->text().remove(QLatin1Char('&')), QStringLiteral("Show extensions..."));
    EXPECT_EQ(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));

    withDialog([&](TExtensionsForm* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Extensions"));
        EXPECT_EQ(dialog->minimumSize(), QSize(400, 300));
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("LabelInstalled"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QStringLiteral("Installed plugins:"));
        EXPECT_TRUE(label->font().bold());
        auto* help = dialog->findChild<QLabel*>(QStringLiteral("LabelHelp"));
        ASSERT_NE(help, nullptr);
        EXPECT_TRUE(help->text().startsWith(QStringLiteral("Press Enter or double click an item")));
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("ButtonClose"));
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->text(), QStringLiteral("Close"));
        EXPECT_TRUE(close->isDefault());

        auto* list = dialog->findChild<QTreeWidget*>(QStringLiteral("ListViewPlugs"));
        ASSERT_NE(list, nullptr);
        const QStringList headers = {QStringLiteral("Name"), QStringLiteral("Description"),
                                     QStringLiteral("Version"), QStringLiteral("Filename"),
                                     QStringLiteral("Setup")};
        ASSERT_EQ(list->columnCount(), 5);
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(list->headerItem()->text(c), headers[c]);
        // Each column as designed or wider, as its texts need; the dialog
        // opens wide enough to show them all whole, "Setup" included.
        const int designed[] = {200, 250, 100, 100, 45};
        int columns = 0;
        for (int c = 0; c < 5; ++c) {
            SCOPED_TRACE(c);
            EXPECT_GE(list->columnWidth(c), designed[c]);
            EXPECT_GE(list->columnWidth(c), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c));
            EXPECT_GE(list->columnWidth(c), list->header()->sectionSizeHint(c));
            columns += list->columnWidth(c);
        }
        // The Filename column stays at exactly its designed width; its texts fit within 100.
        EXPECT_EQ(list->columnWidth(3), 100);
        // As wide as that, or as the screen when it is narrower.
        if (dialog->width() < dialog->screen()->availableGeometry().width())
            EXPECT_LE(columns, list->viewport()->width());
        else
            EXPECT_EQ(dialog->width(), dialog->screen()->availableGeometry().width());
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);

        // Rows in table order, which is the order the folder listed the files.
        QStringList tableOrder;
        // The rows follow the plug-in table, whose order is the folder listing's, so each row is
        // found by its index there rather than at a fixed position.
        for (const QByteArray& n : PluginTableNames())
            tableOrder << QString::fromUtf8(n);
        ASSERT_EQ(list->topLevelItemCount(), 7);
        struct Row {
            const char* name;
            const char* description;
            const char* version;
            const char* file;
            const char* setup;
        };
        // The Filename column shows lower-case names: RevZero.so appears as revzero.so. The Setup
        // column reads "-" for revision 0 and the shipped plug-ins.
        const Row rows[] = {
            {"RevisionZero", "Test plug-in RevisionZero", "0.1", "revzero.so", "-"},
            {"RevisionOneSetup", "Test plug-in RevisionOneSetup", "1.2", "setup.so", "all"},
            {"RevisionOne", "Test plug-in RevisionOne", "1.2", "rule.so", "rule"},
            {"GlobalOnly", "Test plug-in GlobalOnly", "1.2", "global.so", "yes"},
            {"NoSettings", "Test plug-in NoSettings", "1.2", "none.so", "no"},
            {"RegularityInCertainCharOccurrences", "The same character occurred periodically in subject", "0.1",
             "quenzel.so", "-"},
            {"BlankPeriodSignature", "In-Subject Blanks and Periods Signature Detector", "0.1", "brassik.so", "-"},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.name);
            const int i = tableOrder.indexOf(QString::fromLatin1(r.name));
            ASSERT_GE(i, 0);
            QTreeWidgetItem* item = list->topLevelItem(i);
            EXPECT_EQ(item->text(0), QString::fromLatin1(r.name));
            EXPECT_EQ(item->text(1), QString::fromLatin1(r.description));
            EXPECT_EQ(item->text(2), QString::fromLatin1(r.version));
            EXPECT_EQ(item->text(3), QString::fromLatin1(r.file));
            EXPECT_EQ(item->text(4), QString::fromLatin1(r.setup));
        }

        // The close button stays centred whatever the size.
        for (const QSize size : {QSize(400, 300), QSize(900, 500)}) {
            // processEvents lets the layout apply the new size before the button's geometry is
            // read.
            dialog->resize(size);
            QApplication::processEvents();
            const QRect b = close->geometry();
            // A tolerance of one pixel allows for halving an odd width.
            EXPECT_LE(std::abs(b.center().x() - dialog->width() / 2), 1) << size.width();
            EXPECT_LE(b.bottom(), dialog->height());
        }
        // A fixed size and selection so the optional screenshot always shows the same view. It is
        // saved only when TARNOCK_SCREENSHOT_DIR is set.
        dialog->resize(760, 380);
        list->setCurrentItem(list->topLevelItem(tableOrder.indexOf(QStringLiteral("RevisionOneSetup"))));
        QApplication::processEvents();
        const QString shot = QString::fromLocal8Bit(qgetenv("TARNOCK_SCREENSHOT_DIR"));
        if (!shot.isEmpty())
            dialog->grab().save(shot + QStringLiteral("/extensions_dialog.png"));
    });
    // Listing the plug-ins must not raise any message box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ExtensionsDialogTest, OpeningAPluginsSettings)
{
    start([](const TestProgramFolder& f) {
        f.addFile(TestPluginPath("revision0"), "a.so");
        f.addFile(TestPluginPath("revision1_setup"), "b.so");
        f.addFile(TestPluginPath("revision1"), "c.so");
        f.addFile(TestPluginPath("revision1_global"), "d.so");
    });
    struct Case {
        const char* name;
        const char* select;  // null: no row selected
        const char* message;  // null: the plug-in's dialog opened
        int flags;
    };
    const Case cases[] = {
        {"no row selected", nullptr, "Please select a plugin", MB_OK},
        {"revision 0 without setup", "RevisionZero", "This plugin does not support customization",
         MB_OK | MB_ICONWARNING},
        {"rule settings only, no setup interface", "RevisionOne", "This plugin does not support customization",
         MB_OK | MB_ICONWARNING},
        {"global and rule settings", "RevisionOneSetup", nullptr, 0},
        {"global settings", "GlobalOnly", nullptr, 0},
    };
    withDialog([&](TExtensionsForm* dialog) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Both are cleared before each case, so the checks see only what that case produced.
            boxes.clear();
            journal.clear();
            if (c.select)
                select(dialog, QString::fromLatin1(c.select));
            else
                dialog->ListViewPlugs->clearSelection();
            pressEnter(dialog);
            if (c.message) {
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].text, QString::fromLatin1(c.message));
                EXPECT_EQ(boxes[0].caption, QStringLiteral("Warning"));
                EXPECT_EQ(boxes[0].flags, c.flags);
            } else {
                EXPECT_TRUE(boxes.empty());
                // The setup interface is obtained with QueryInterface, which adds a reference,
                // used once, then released.
                const QList<QByteArray> calls = {"QueryInterface", "AddRef", "OpenSettingsDialog", "Release"};
                EXPECT_EQ(journal.methodsOf(c.select), calls);
            }
        }
        // A double click does what Enter does.
        boxes.clear();
        journal.clear();
        select(dialog, QStringLiteral("GlobalOnly"));
        // Emitting the signal directly stands in for a real mouse double click.
        emit dialog->ListViewPlugs->itemDoubleClicked(dialog->ListViewPlugs->currentItem(), 0);
        EXPECT_TRUE(journal.contains("GlobalOnly OpenSettingsDialog"));
    });
}

TEST_F(ExtensionsDialogTest, WithoutPluginsTheListIsEmptyAndEnterAsksForOne)
{
    start([](const TestProgramFolder&) {});
    withDialog([&](TExtensionsForm* dialog) {
        EXPECT_EQ(dialog->ListViewPlugs->topLevelItemCount(), 0);
        pressEnter(dialog);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, QStringLiteral("Please select a plugin"));
    });
}

TEST_F(ExtensionsDialogTest, RefusedPluginsAreInTheServerLog)
{
    // Mode 0777 leaves the file writable by group and others, so it is refused when loaded and the
    // refusal goes to the server log.
    start([](const TestProgramFolder& f) { f.addFile(TestPluginPath("revision0"), "open.so", 0777); });
    const QString log = form->findChild<QPlainTextEdit*>(QStringLiteral("RichEditDebug"))->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral(": Plugin refused, writable by group or others: ")
                             + QString::fromUtf8(plugins.pluginFolder()) + QStringLiteral("/open.so")))
        << log.toStdString();
}

TEST_F(ExtensionsDialogTest, TheHostObjectsSeeTheMainWindow)
{
    start([](const TestProgramFolder&) {});
    // The host window state exists only while the main window does.
    ASSERT_NE(GetHostWindowState(), nullptr);
    std::uint32_t status = 99;
    // With the server stopped, the host object must report hsStopped.
    form->SetServerActive(false);
    EXPECT_EQ(HostApplicationObject->HostStatus(&status), S_OK);
    EXPECT_EQ(status, hsStopped);
    form->FHeaderList = {{"subject", " In the window"}};
    form->FClientEMailAddress = "me@example.org";
    // With no header source set, the plugin point reads the window's FHeaderList, as the count of
    // 1 below shows.
    SetPluginHeaderSource(nullptr);
    BSTR s = nullptr;
    EXPECT_EQ(PluginPointObject->ClientEMailAddress(&s), S_OK);
    EXPECT_EQ(Utf8Of(s), "me@example.org");
    SysFreeString(s);
    std::int32_t n = 0;
    EXPECT_EQ(PluginPointObject->FieldCount(&n), S_OK);
    EXPECT_EQ(n, 1);
    // Destroying the window clears the host state, and after that the plugin point's calls fail
    // with E_FAIL instead of reaching a freed window.
    form.reset();
    EXPECT_EQ(GetHostWindowState(), nullptr);
    EXPECT_EQ(PluginPointObject->FieldCount(&n), E_FAIL);
}

} // namespace
