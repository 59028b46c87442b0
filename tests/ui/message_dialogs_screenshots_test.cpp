// Screenshots of what the user reads, on a real X server (Xvfb), into
// build/screenshots/reading: the message properties and statistics dialogs,
// the find dialog, the About and Acknowledgements boxes, the Activity Log
// page and a preview page, each at the default font and at the largest font
// size the program allows, with the check that no text is cut off and no
// controls overlap.
#include "bound_text_library.h"
#include "rules_window_fixture.h"
#include "screenshot_check.h"
#include "ui_test_app.h"

#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/cache_store.h"
#include "proxy/program_globals.h"
#include "proxy/vt_message_data.h"
#include "ui/find_dialog.h"
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Built next to the build's binary folder, and emptied of PNG files before each run.
const QString kShots = QStringLiteral(TARNOCK_BIN_DIR "/../screenshots/reading");
// The parent test passes this variable name to RunTestUnderXvfb, and the child test gives it to
// TARNOCK_SCREENSHOT_CHILD, so the child can tell when it is the run under Xvfb.
const char kChildVariable[] = "TARNOCK_READING_SCREENSHOT_CHILD";
// The user font's largest size (the font command allows 6 to 10).
constexpr int kLargestFontSize = 10;

// Rules text that RulesFileBytes turns into the contents of Default.qzf.
const char kRules[] = "Junk | OR | any of the following | Spam | 0\n"
                      "  Subject | contains | *offer* | Spam | 60\n"
                      "  Subject | contains | *sale* | Spam | 40\n"
                      "To | exists | - | Mail | 0\n";

// Used both as the cached header and as the cached whole message.
const QByteArray kHeader = "Return-Path: <sender@example.org>\r\n"
                           "From: Sender <sender@example.org>\r\n"
                           "To: alice@example.net\r\n"
                           "Subject: Great offer, this week only\r\n"
                           "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                           "Message-ID: <offer@example.org>\r\n"
                           "\r\n"
                           "Dear customer, our sale starts now.\r\n";

// The :: qualifier calls the outer three-argument ShootDialog, not this one.
void ShootDialog(QAction* command, const QString& name)
{
    ::ShootDialog(command, kShots, name);
}

// Each call builds a fresh program folder. The largest size is set both as the program's UserFont
// and as the application font, so dialogs that use either font grow.
void ShootEverything(bool largest)
{
    const QString suffix = largest ? QStringLiteral("-largest-font") : QString();
    QTemporaryDir folder;
    ProgramPaths::SetProgramFolderForTest(folder.path());
    QFile ini(folder.filePath("TarnockS.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Data]\r\nServerActive=0\r\nLogLevel=2\r\n[Window]\r\nMainWindow=40,40,640,960,0,0\r\n");
    if (largest)
        ini.write("[Data]\r\nUserFont=DejaVu Sans,0,0," + QByteArray::number(kLargestFontSize) + ",0\r\n");
    ini.close();
    QFile rules(folder.filePath("Default.qzf"));
    ASSERT_TRUE(rules.open(QIODevice::WriteOnly));
    rules.write(RulesFileBytes(kRules));
    rules.close();
    // Saved so it can be restored at the end and the default-font run is not affected by the
    // largest-font run.
    const QFont desktopFont = QApplication::font();
    if (largest) {
        QFont f = desktopFont;
        // std::max keeps a desktop font that is already larger than the program's largest size.
        f.setPointSize(std::max(kLargestFontSize, f.pointSize()));
        QApplication::setFont(f);
    }

    ResetProgramGlobals();
    TPOP3ServerFilterForm form;
    form.FormCreate();
    form.activateWindow();

    // One account with one cached message of the mailbox.
    QDir(folder.path()).mkpath("Cache/pop.example.org/alice");
    const QByteArray box = QFile::encodeName(folder.filePath("Cache/pop.example.org/alice/"));
    // Both cache files exist, matching the HeaderCached | MessageCached state set on the row.
    for (const char* prefix : {"Hdr-", "Msg-"}) {
        QFile f(QFile::decodeName(box + prefix + "offer1.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kHeader);
    }
    VirtualStringTree* list = form.VirtualTreeMessages;
    // A child of the null node is a top-level row, which stands for the account.
    VirtualNode* account = list->AddChild(nullptr);
    VTMessageData* a = list->GetNodeData<VTMessageData>(account);
    a->Subject = "alice @ pop.example.org";
    a->UserDecision = -1;
    VirtualNode* message = list->AddChild(account);
    list->SetCheckType(message, ctCheckBox);
    VTMessageData* m = list->GetNodeData<VTMessageData>(message);
    m->Number = 1;
    m->Uidl = "offer1";
    m->Subject = "Great offer, this week only";
    m->From = "Sender <sender@example.org>";
    m->State = HeaderCached | MessageCached;
    m->Likelihood = 0.72f;
    m->UserDecision = -1;
    m->HeaderPath = box + "Hdr-offer1.txt";
    m->MessagePath = box + "Msg-offer1.txt";
    list->SetExpanded(account, true);
    form.PageControl->setCurrentWidget(form.TabSheetMessages);
    // Properties act on the focused row of the tree that has the input focus.
    const auto focusRow = [&](VirtualNode* row) {
        form.activateWindow();
        static_cast<QWidget*>(list)->setFocus();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::focusWidget() == list; }, 5000));
        list->SetFocusedNode(row);
    };
    focusRow(message);
    ShootDialog(form.cmProperties, "message-properties" + suffix);
    // With the account row focused, the same Properties command opens the statistics dialog.
    focusRow(account);
    ShootDialog(form.cmProperties, "statistics" + suffix);
    ShootDialog(form.cmAbout, "about" + suffix);
    {
        // The library stays bound only while the acknowledgements box is shot.
        BoundTextLibrary library;
        ASSERT_TRUE(library.bound());
        ShootDialog(form.cmAcknowledgement, "acknowledgements" + suffix);
    }

    // Thirty lines fill the log pane, so the shot shows a full page at each font size.
    for (int i = 0; i < 30; ++i)
        form.WriteLog(form.DateTimeText() + ": line " + QByteArray::number(i) + " of the activity log", LogClient, 0);
    form.PageControl->setCurrentWidget(form.TabSheetLog);
    Shoot(form.TabSheetLog, kShots, "activity-log" + suffix);
    form.OpenFindDialog(form.RichEditClientDebug);
    Shoot(form.FindDialog, kShots, "find" + suffix);
    form.FindDialog->CloseDialog();

    form.ShowMessagePreview(account, "offer1", true);
    ASSERT_EQ(form.PreviewPages().size(), 1);
    Shoot(form.PreviewPages().first(), kShots, "preview-page" + suffix);
    // The whole window is grabbed as well, to show the preview page in its place.
    const QPixmap whole = form.screen()->grabWindow(form.winId());
    EXPECT_TRUE(whole.save(kShots + "/main-window-with-preview" + suffix + ".png"));

    // Restores the font and the program folder, so the next call and later tests start from the
    // defaults.
    QApplication::setFont(desktopFont);
    ProgramPaths::SetProgramFolderForTest(QString());
}

// Run by the test below on the X server it started; skipped otherwise.
TEST(MessageDialogsOnX, DISABLED_Shots)
{
    TARNOCK_SCREENSHOT_CHILD(kChildVariable, "MessageDialogScreenshots.UnderXvfb");
    // Every message box is answered with OK, so no modal box blocks the run.
    SetMessageBoxAnswerer([](const MessageBoxRequest&) { return IDOK; });
    ShootEverything(false);
    ShootEverything(true);
    SetMessageBoxAnswerer({});
}

TEST(MessageDialogScreenshots, UnderXvfb)
{
    EnsureWidgetApplication();
    ASSERT_TRUE(QDir().mkpath(kShots));
    // Old shots are removed first, so the existence checks below only pass for files written by
    // this run.
    for (const QString& old : QDir(kShots).entryList({"*.png"}))
        QFile::remove(kShots + "/" + old);
    RunTestUnderXvfb("MessageDialogsOnX.DISABLED_Shots", kChildVariable);
    // Seven shots at two sizes give fourteen files. The whole-window shot with the preview is not
    // checked here.
    for (const char* shot : {"message-properties", "statistics", "about", "acknowledgements", "activity-log", "find",
                             "preview-page"})
        for (const char* suffix : {"", "-largest-font"})
            EXPECT_TRUE(QFile::exists(kShots + "/" + shot + suffix + ".png")) << shot << suffix;
}

} // namespace
