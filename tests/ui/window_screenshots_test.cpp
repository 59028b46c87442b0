// The main window at its first size (900 x 600) and widened, and what a
// user opens from it, on a real X server (Xvfb), into
// build/screenshots/window: the statistics, the extensions, the mail client
// integration without a description file, the font dialog, the statistics
// opened from the Activity Log page and the rules page; each dialog with the
// check that no text is cut off and no controls overlap. And the window
// whose local server, workgroup server or both could not listen, and the
// help window with each page and with a missing one.
#include "screenshot_check.h"
#include "ui_test_app.h"

#include "classify/plugin_loader.h"
#include "platform/clock.h"
#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/message_row.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "reserved_port.h"
#include "ui/help_window.h"
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWindow>

namespace {

const QString kShots = QStringLiteral(TARNOCK_BIN_DIR "/../screenshots/window");
const char kChildVariable[] = "TARNOCK_WINDOW_SCREENSHOT_CHILD";

void ShootDialog(QAction* command, const QString& name)
{
    ::ShootDialog(command, kShots, name);
}

void ShootWindow(TPOP3ServerFilterForm& form, const QString& name)
{
    ASSERT_TRUE(WaitUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 5000));
    WaitUntil([] { return false; }, 300);  // let the first paint land
    EXPECT_TRUE(form.screen()->grabWindow(form.winId()).save(kShots + "/" + name + ".png")) << name.toStdString();
}

// Run by the test below on the X server it started; skipped otherwise.
TEST(WindowScreenshotsOnX, DISABLED_Shots)
{
    TARNOCK_SCREENSHOT_CHILD(kChildVariable, "WindowScreenshots.UnderXvfb");
    QTemporaryDir folder, config;
    ProgramPaths::SetProgramFolderForTest(folder.path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QFile ini(folder.filePath("TarnockS.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Data]\r\nServerActive=0\r\nServerPort=1110\r\n");
    ini.close();
    // The two shipped plug-ins, and no mail client description file.
    QDir(folder.path()).mkdir("Plugins");
    for (const char* plugin : {"Quenzel.so", "Brassik.so"})
        ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/Plugins/") + plugin,
                                folder.filePath(QStringLiteral("Plugins/") + plugin)))
            << plugin;
    LoadPlugins(QFile::encodeName(folder.path() + "/"));
    SetMessageBoxAnswerer([](const MessageBoxRequest&) { return IDYES; });

    ResetProgramGlobals();
    Threshold = 0.5f;
    {
        TPOP3ServerFilterForm form;
        form.FormCreate();
        // 60 messages, one of them mail: 98.33% spam in the statistics.
        VirtualStringTree* list = form.VirtualTreeMessages;
        VirtualNode* account = list->AddChild(nullptr);
        list->GetNodeData<VTMessageData>(account)->Subject = "alice @ pop.example.org";
        list->GetNodeData<VTMessageData>(account)->UserDecision = -1;
        for (int n = 1; n <= 60; ++n) {
            VirtualNode* row = list->AddChild(account);
            list->SetCheckType(row, ctCheckBox);
            VTMessageData* m = list->GetNodeData<VTMessageData>(row);
            m->Number = n;
            m->Subject = "Your invoice of December, number " + QByteArray::number(n);
            m->From = "Accounts <billing@shop.example.com>";
            m->To = "alice@example.net";
            m->Arrival = Clock::toDays(QDateTime(QDate(2026, 12, 14), QTime(22, 43, 58)));
            m->Size = 12345;
            m->State = HeaderCached | MessageCached | Delivered;
            m->Likelihood = n == 1 ? 0.1f : 0.9f;
            m->UserDecision = -1;
        }
        list->SetExpanded(account, true);
        form.PageControl->setCurrentWidget(form.TabSheetMessages);
        form.show();
        form.activateWindow();
        EXPECT_EQ(form.size(), QSize(900, 600));
        ShootWindow(form, "main-window-900x600");
        form.move(0, 0);  // the whole window on the X screen of 1280
        form.resize(1280, 600);
        ASSERT_TRUE(WaitUntil([&] {
            return list->header()->sectionSize(colState) >= list->ColumnTextWidth(colState)
                && list->header()->sectionSize(colSubject) > 200 && !list->horizontalScrollBar()->isVisible();
        })) << form.width() << " " << list->header()->sectionSize(colSubject);
        ASSERT_TRUE(WaitUntil([&] { return form.windowHandle()->geometry().width() == 1280; }));
        form.repaint();
        ShootWindow(form, "main-window-1280x600");
        form.PageControl->setCurrentWidget(form.TabSheetRules);
        form.VirtualTree->FullExpand(nullptr);
        ASSERT_TRUE(WaitUntil([&] { return FirstColumnFitsOrFills(form.VirtualTree); }));
        form.repaint();
        ShootWindow(form, "rules-page-1280x600");
        form.PageControl->setCurrentWidget(form.TabSheetMessages);
        form.resize(900, 600);

        static_cast<QWidget*>(list)->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == list; }, 5000));
        list->SetFocusedNode(account);
        ShootDialog(form.cmProperties, "statistics");
        ShootDialog(form.cmShowPlugins, "extensions");
        ShootDialog(form.findChild<QAction*>("cmMailClientIntegration"), "mail-client-integration-no-descriptions");
        ShootDialog(form.cmFontSelect, "font");
        // View -> Statistics from a page without a tree: the message list's.
        form.PageControl->setCurrentWidget(form.TabSheetLog);
        static_cast<QWidget*>(form.RichEditDebug)->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return form.focusWidget() == form.RichEditDebug; }, 5000));
        ShootDialog(form.cmStatistics, "statistics-from-activity-log");
        form.PageControl->setCurrentWidget(form.TabSheetRules);
        ASSERT_TRUE(WaitUntil([&] { return FirstColumnFitsOrFills(form.VirtualTree); }));
        form.repaint();
        ShootWindow(form, "rules-page");
    }
    {
        // Started on ports another program holds: the status bar says so,
        // for the local server, the workgroup server or both, also after
        // the status timer's tick.
        QTcpServer pop3Holder, httpHolder;
        ASSERT_TRUE(pop3Holder.listen(QHostAddress::LocalHost, 0));
        ASSERT_TRUE(httpHolder.listen(QHostAddress::LocalHost, 0));
        const QByteArray pop3Free = QByteArray::number(ReservedPort());
        const struct {
            const char* shot;
            QByteArray pop3Port;
            bool http;
        } cases[] = {
            {"main-window-server-not-listening", QByteArray::number(pop3Holder.serverPort()), false},
            {"main-window-http-server-not-listening", pop3Free, true},
            {"main-window-servers-not-listening", QByteArray::number(pop3Holder.serverPort()), true},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.shot);
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[Data]\r\nServerActive=1\r\nServerPort=" + c.pop3Port + "\r\nHttpServer="
                      + (c.http ? "1" : "0") + "\r\nHttpServerPort=" + QByteArray::number(httpHolder.serverPort())
                      + "\r\n");
            ini.close();
            TPOP3ServerFilterForm form;
            int ticks = 0;
            const std::function<void()> tick = form.TimerNetworkActivity->OnTimer;
            form.TimerNetworkActivity->OnTimer = [&] {
                tick();
                ++ticks;
            };
            form.FormCreate();
            form.activateWindow();
            ASSERT_TRUE(WaitUntil([&] { return ticks > 0; }, 5000));
            ASSERT_TRUE(form.StatusServerState->isVisible());
            EXPECT_EQ(form.StatusServerState->text().contains("Local POP3 server"), c.pop3Port != pop3Free);
            EXPECT_EQ(form.StatusServerState->text().contains("Workgroup HTTP server"), c.http);
            EXPECT_EQ(form.size(), QSize(900, 600));
            const QStringList faults = LayoutFaults(form.statusBar());
            EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
            ShootWindow(form, c.shot);
        }
    }
    {
        // The help window with each page, scrolled to a part of the
        // contents, and with a page that is not there.
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Data]\r\nServerActive=0\r\n");
        ini.close();
        QDir(folder.path()).mkdir("Html");
        for (const char* page : {"Start.html", "docs.html"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(TARNOCK_BIN_DIR "/Html/") + page,
                                    folder.filePath(QStringLiteral("Html/") + page)));
        TPOP3ServerFilterForm form;
        form.FormCreate();
        form.cmStart->trigger();
        Shoot(form.HelpWindow, kShots, "help-getting-started");
        form.cmContents->trigger();
        Shoot(form.HelpWindow, kShots, "help-contents");
        QUrl starter = QUrl::fromLocalFile(folder.filePath("Html/docs.html"));
        starter.setFragment(QStringLiteral("starter"));
        form.HelpWindow->Browser->setSource(starter);
        Shoot(form.HelpWindow, kShots, "help-contents-starter-rules");
        ASSERT_TRUE(QFile::remove(folder.filePath("Html/Start.html")));
        form.cmStart->trigger();
        Shoot(form.HelpWindow, kShots, "help-page-missing");
    }
    UnloadPlugins();
    SetMessageBoxAnswerer({});
    ProgramPaths::SetProgramFolderForTest(QString());
}

TEST(WindowScreenshots, UnderXvfb)
{
    EnsureWidgetApplication();
    ASSERT_TRUE(QDir().mkpath(kShots));
    for (const QString& old : QDir(kShots).entryList({"*.png"}))
        QFile::remove(kShots + "/" + old);
    RunTestUnderXvfb("WindowScreenshotsOnX.DISABLED_Shots", kChildVariable);
    for (const char* shot : {"main-window-900x600", "main-window-1280x600", "rules-page-1280x600", "statistics",
                             "extensions", "mail-client-integration-no-descriptions", "font",
                             "statistics-from-activity-log", "rules-page", "main-window-server-not-listening",
                             "main-window-http-server-not-listening", "main-window-servers-not-listening",
                             "help-getting-started", "help-contents", "help-contents-starter-rules",
                             "help-page-missing"})
        EXPECT_TRUE(QFile::exists(kShots + "/" + shot + ".png")) << shot;
}

} // namespace
