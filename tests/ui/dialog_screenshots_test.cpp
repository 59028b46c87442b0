// Screenshots of the settings dialogs and the Setup page on a real X server
// (Xvfb), into build/screenshots/desktop, with a check of every shown text
// and control: no text cut off, no two controls on top of each other.
#include "platform/program_paths.h"
#include "platform/registry_store.h"
#include "platform/ui/message_box.h"
#include "proxy/program_globals.h"
#include "qt_app.h"
#include "ui/advanced_options_form.h"
#include "ui/mail_integration_form.h"
#include "ui/main_window.h"
#include "ui/options_form.h"
#include "screenshot_check.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

// Screenshots land in one shared folder beside the build's bin directory: the parent run below
// first deletes the old PNGs in it, and the child run under Xvfb writes new ones there.
const QString kShots = QStringLiteral(TARNOCK_BIN_DIR "/../screenshots/desktop");
// The name of the environment variable that links the two runs: the parent passes it to
// RunTestUnderXvfb, and the child test hands it to TARNOCK_SCREENSHOT_CHILD.
const char kChildVariable[] = "TARNOCK_SCREENSHOT_CHILD";

// Opens a dialog with the window's command and photographs it.
void ShootDialog(TPOP3ServerFilterForm& form, const char* command, const QString& name)
{
    // Set only when the callback gets past its null check. If the command opens no modal dialog,
    // both the inner ASSERT and the EXPECT below fail.
    bool shown = false;
    QTimer timer;
    // A single-shot zero-interval timer fires from the event loop that the modal dialog runs
    // inside trigger(), so by then the dialog is the active modal widget.
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        shown = true;
        Shoot(dialog, kShots, name);
        // Rejecting ends the dialog's modal loop so that trigger() returns. Without it the test
        // would block on the open dialog.
        static_cast<QDialog*>(dialog)->reject();
    });
    timer.start(0);
    // The command is looked up by object name, so the string must match an action's object name
    // exactly.
    form.findChild<QAction*>(QString::fromLatin1(command))->trigger();
    EXPECT_TRUE(shown) << command;
}

// Run by the test below on the X server it started; skipped otherwise.
TEST(DialogScreenshotsOnX, DISABLED_Shots)
{
    TARNOCK_SCREENSHOT_CHILD(kChildVariable, "DialogScreenshots.UnderXvfb");
    // Both folders are QTemporaryDirs and are removed when the test ends; the program folder and
    // XDG_CONFIG_HOME point into them so that no real settings are read or written.
    QTemporaryDir folder, config;
    ProgramPaths::SetProgramFolderForTest(folder.path());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QFile ini(folder.filePath("TarnockS.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The settings file is written before ResetProgramGlobals and FormCreate further down, so it
    // already exists when the form is built.
    ini.write("[Data]\r\nServerActive=0\r\nShowDebug=1\r\nUseAlarm=1\r\nAlarmSound=/usr/share/sounds/new-mail.wav\r\n"
              "[Window]\r\nMainWindow=40,40,700,1000,0,0\r\n");
    ini.close();
    // Two mail clients with a few accounts for the integration dialog.
    QDir(folder.path()).mkdir("Plugins");
    QFile desc(folder.filePath("Plugins/Alpha.int"));
    ASSERT_TRUE(desc.open(QIODevice::WriteOnly));
    // The description names the value under each account key that holds each field. The loop below
    // fills three accounts under BaseKey with exactly those value names, with Port stored as a
    // dword to match PortKeyType.
    desc.write("[Main]\nVersion=1\nMailClient=Alpha Mail\nAccountName=Name\nBaseKey=Software\\Alpha\\Accounts\n"
               "ServerKey=Server\nUserKey=User\nEMailKey=EMail\nPortKey=Port\nPortKeyType=dword\n");
    desc.close();
    RegistryStore store;
    for (const char* n : {"0001", "0002", "0003"}) {
        const QByteArray key = QByteArray("Software\\Alpha\\Accounts\\") + n;
        store.CreateKey(HKEY_CURRENT_USER, key);
        store.SetValue(HKEY_CURRENT_USER, key, "Name", RegistryValue::String(QByteArray("Account ") + n));
        store.SetValue(HKEY_CURRENT_USER, key, "Server", RegistryValue::String("pop.example.org"));
        store.SetValue(HKEY_CURRENT_USER, key, "User", RegistryValue::String(QByteArray("user") + n));
        store.SetValue(HKEY_CURRENT_USER, key, "EMail", RegistryValue::String(QByteArray("user") + n + "@example.org"));
        store.SetValue(HKEY_CURRENT_USER, key, "Port", RegistryValue::Dword(110));
    }
    // Saved before the form exists, so the integration dialog has the three accounts to list.
    ASSERT_TRUE(store.Save());
    // Every message box is answered Yes so that none waits for a user in the child run; the
    // answerer is cleared again at the end.
    SetMessageBoxAnswerer([](const MessageBoxRequest&) { return IDYES; });

    ResetProgramGlobals();
    TPOP3ServerFilterForm form;
    form.FormCreate();
    form.PageControl->setCurrentWidget(form.TabSheetSetup);
    form.ProgressBar1->setVisible(true);
    form.ProgressBar1->setValue(50);
    form.ProgressBar1->setProperty("Tag", 50.0f);
    Shoot(form.TabSheetSetup, kShots, "setup-page");
    // Unlike Shoot, this grabs the whole window from the screen and only saves it, with no check
    // of its controls.
    const QPixmap whole = form.screen()->grabWindow(form.winId());
    EXPECT_TRUE(whole.save(kShots + "/main-window.png"));
    // The message list's popup, with the keys its items show.
    form.PageControl->setCurrentWidget(form.TabSheetMessages);
    // popup() returns at once, unlike exec(), so the menu can be photographed and then hidden
    // before the dialogs open.
    form.PopupMessages->popup(form.mapToGlobal(QPoint(60, 120)));
    Shoot(form.PopupMessages, kShots, "popup-messages");
    form.PopupMessages->hide();
    ShootDialog(form, "cmOptions", "options");
    ShootDialog(form, "cmAdvancedOptions", "advanced-options");
    ShootDialog(form, "cmMailClientIntegration", "mail-client-integration");
    SetMessageBoxAnswerer({});
    ProgramPaths::SetProgramFolderForTest(QString());
}

TEST(DialogScreenshots, UnderXvfb)
{
    EnsureWidgetApplication();
    // The old PNGs are deleted first, so the existence checks below only pass for files that this
    // run's child wrote.
    ASSERT_TRUE(QDir().mkpath(kShots));
    for (const QString& old : QDir(kShots).entryList({"*.png"}))
        QFile::remove(kShots + "/" + old);
    RunTestUnderXvfb("DialogScreenshotsOnX.DISABLED_Shots", kChildVariable);
    // These six names match the names the child passes to Shoot and to the main-window save.
    for (const char* shot :
         {"setup-page", "main-window", "popup-messages", "options", "advanced-options", "mail-client-integration"})
        EXPECT_TRUE(QFile::exists(kShots + "/" + shot + ".png")) << shot;
}

} // namespace
