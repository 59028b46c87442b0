// The options dialog and its twin, the Setup page, through the real window
// by object names: captions and hints, the values it starts from, what OK
// hands over (and that it survives a restart), that Cancel leaves every
// setting as it was, the retention rules, the refused mode change, the
// sound and the server buttons.
#include "platform/ini_file.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"
#include "proxy/account_table.h"
#include "proxy/program_globals.h"
#include "reserved_port.h"
#include "scripted_pop3_peer.h"
#include "ui/main_window.h"
#include "ui/options_form.h"
#include "settings_dialog_fixture.h"
#include "frozen_tick.h"
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>

#include <functional>

namespace {

// The settings as the main window holds them: its Setup-page controls plus the program globals.
// The defaulted == lets a single EXPECT_EQ compare every field at once.
struct Snapshot {
    bool remoteClients, interactive, alarm, poll, keepRemote, keepCache;
    QString alarmFile, port;
    int minutes, remoteDays, cacheDays;
    std::int32_t pollSeconds, retention, retentionCache;
    bool operator==(const Snapshot&) const = default;
};

// Reads mode and periods from the globals and every other field from the form's own controls.
Snapshot Take(const TPOP3ServerFilterForm& f)
{
    return {f.CheckBoxRemoteClients->isChecked(), InteractiveMode, f.CheckBoxAlarmSound->isChecked(),
            f.CheckBoxPollPeriod->isChecked(), f.CheckBoxKeepMessagesOnRemote->isChecked(),
            f.CheckBoxKeepMessagesInCache->isChecked(), f.EditAlarmSound->text(), f.EditServerPort->text(),
            f.UpDownPollPeriod->value(), f.UpDownRetentionDays->value(), f.UpDownRetentionDaysInCache->value(),
            PollPeriodSeconds, RetentionPeriod, RetentionPeriodCache};
}

// start and restart come from SettingsDialogTest; each case starts a window from the settings keys
// it passes.
class OptionsDialogTest : public SettingsDialogTest {
protected:
    void SetUp() override
    {
        SettingsDialogTest::SetUp();
        SetMessageBoxAnswerer([this](const MessageBoxRequest& r) {
            boxes.push_back(r);
            return IDOK;
        });
        // The alarm player only records the file it was given, so the sound tests check played
        // instead of listening.
        SetAlarmSoundPlayerForTest([this](const QString& f) { played << f; });
        // The account table must exist before the window starts; the mode-change case marks one of
        // its accounts busy.
        CreateAccountList();
    }
    void TearDown() override
    {
        // The window is destroyed first, then the account table is emptied, then every hook is
        // removed.
        form.reset();
        AccountList->Clear();
        SetMessageBoxAnswerer({});
        SetFileDialogAnswerer({});
        SetAlarmSoundPlayerForTest({});
        SettingsDialogTest::TearDown();
    }
    void withDialog(const std::function<void(TOptionsForm*)>& act)
    {
        // Triggers the cmOptions action and runs act while the dialog is modal. The EXPECT fails
        // if the dialog never came up.
        EXPECT_TRUE(WithModalDialog<TOptionsForm>(form->findChild<QAction*>("cmOptions"), act));
    }
    std::vector<MessageBoxRequest> boxes;
    QStringList played;
};

// The same captions and hints on both forms.
TEST_F(OptionsDialogTest, BothFormsCarryTheSameCaptionsAndHints)
{
    start("ShowDebug=1\r\n");
    struct Text {
        const char* name;
        const char* caption;  // null: none to check
        const char* hint;
    } texts[] = {
        {"LabelServerPort", "Local POP3-server port:", nullptr},
        {"EditServerPort", nullptr, "Tarnock POP3-server port (110 is the default value)"},
        {"ButtonStart", "Start", "Press to launch Tarnock's POP3-server"},
        {"ButtonStop", "Stop", "Press to stop Tarnock's POP3-server"},
        {"RadioInteractive", "Interactive mode", "Show a list of new messages and ask user confirmation for spam deletion"},
        {"RadioAutomatic", "Automatic mode", "Process spam and mail messages without user confirmation, in background"},
        {"CheckBoxRemoteClients", "Allow remote clients to connect",
         "Switching this option on permits external connections from LAN mail clients to the local POP3-server"},
        {"CheckBoxPollPeriod", "Poll source server(s) every:", "Check for automatic polling of remote servers"},
        {"UpDownPollPeriod", nullptr, "Enter the period for Tarnock's POP3-clients to connect to remote POP3-servers"},
        {"LabelMin", "min", nullptr},
        {"CheckBoxKeepMessagesOnRemote", "Keep mail on server(s) for:", "Check for deferred deletion of mail from remote servers"},
        {"UpDownRetentionDays", nullptr, "Enter a number of days to keep messages on remote servers"},
        {"CheckBoxKeepMessagesInCache", "Keep mail in cache for:", "Check for deferred deletion of headers from the cache"},
        {"UpDownRetentionDaysInCache", nullptr, "Enter a number of days to keep headers in the cache"},
        {"CheckBoxAlarmSound", "Notification sound:", "Check to have an audible alarm to play once new mails are received"},
        {"EditAlarmSound", nullptr, "Press Enter or double click to test the sound"},
        {"ButtonAlarmSound", "...", "Press to choose a file to play"},
        {"LabelServerInfo",
         "Tarnock acts as a POP3-server, which your mail client should connect to, inplace of source POP3-server(s) "
         "you use. Enter here a port number and set up your client to use it. The port can be changed only while the "
         "server is stopped.",
         nullptr},
        {"LabelModeInfo",
         "The mode defines whether the program will interact with a user for revision of newly arrived "
         "correspondence and confirmation for spam deletion.",
         nullptr},
        {"LabelKeepInfo",
         "Tarnock keeps messages on remote servers and corresponding headers in local cache for the specified "
         "period. Cache data must be stored for at least 1 day longer than on servers.",
         nullptr},
    };
    const auto check = [&](QWidget* root) {
        EXPECT_EQ(child<QGroupBox>(root, "GroupServer")->title(), "Server");
        EXPECT_EQ(child<QGroupBox>(root, "GroupClient")->title(), "Client");
        for (const Text& t : texts) {
            SCOPED_TRACE(t.name);
            QWidget* w = child<QWidget>(root, t.name);
            // Names a form lacks are skipped, so only the controls that are present are compared.
            if (!w)
                continue;
            if (t.hint) {
                EXPECT_EQ(w->toolTip(), t.hint);
            }
            if (t.caption) {
                // The generic text property covers labels, buttons and check boxes alike; spin
                // boxes and edits have a null caption in the table, so only their hints are
                // checked.
                const QVariant text = w->property("text");
                EXPECT_EQ(text.toString(), t.caption);
            }
        }
        // The spin boxes' line edits are read-only, so values change only through the arrows or
        // setValue.
        for (const char* spin : {"UpDownPollPeriod", "UpDownRetentionDays", "UpDownRetentionDaysInCache"})
            EXPECT_TRUE(child<QSpinBox>(root, spin)->findChild<QLineEdit*>()->isReadOnly()) << spin;
        // Ranges: poll from 1 to 100 minutes, remote retention from 0 to 30 days, cache retention
        // from 1 to 30 days.
        EXPECT_EQ(child<QSpinBox>(root, "UpDownPollPeriod")->minimum(), 1);
        EXPECT_EQ(child<QSpinBox>(root, "UpDownPollPeriod")->maximum(), 100);
        EXPECT_EQ(child<QSpinBox>(root, "UpDownRetentionDays")->minimum(), 0);
        EXPECT_EQ(child<QSpinBox>(root, "UpDownRetentionDays")->maximum(), 30);
        EXPECT_EQ(child<QSpinBox>(root, "UpDownRetentionDaysInCache")->minimum(), 1);
        EXPECT_EQ(child<QSpinBox>(root, "UpDownRetentionDaysInCache")->maximum(), 30);
    };
    {
        SCOPED_TRACE("Setup page");
        ASSERT_GE(form->PageControl->indexOf(form->TabSheetSetup), 0);
        check(form->TabSheetSetup);
    }
    QAction* command = form->findChild<QAction*>("cmOptions");
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), "General options...");
    EXPECT_EQ(command->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    withDialog([&](TOptionsForm* d) {
        SCOPED_TRACE("dialog");
        EXPECT_EQ(d->windowTitle(), "Options");
        EXPECT_EQ(d->ButtonOK->text(), "OK");
        EXPECT_TRUE(d->ButtonOK->isDefault());
        EXPECT_EQ(d->ButtonCancel->text(), "Cancel");
        check(d);
    });
}

TEST_F(OptionsDialogTest, StartsFromTheSettings)
{
    struct Case {
        const char* name;
        QByteArray keys;
        Snapshot shown;  // the dialog's controls, as a Snapshot of the dialog
    } cases[] = {
        {"defaults", "", {false, false, false, true, true, true, "", "110", 1, 1, 2, 60, 1, 2}},
        {"every key",
         "RemoteClients=1\r\nInteractiveMode=1\r\nUseAlarm=1\r\nAlarmSound=/tmp/a.wav\r\nUseCheckPeriod=0\r\n"
         "CheckPeriod=7\r\nUseRetentionPeriod=1\r\nRetentionPeriod=3\r\nRetentionPeriodCache=9\r\nServerPort=1110\r\n",
         {true, true, true, false, true, true, "/tmp/a.wav", "1110", 7, 3, 9, 420, 3, 9}},
        {"no retention",
         "UseRetentionPeriod=0\r\nUseRetentionPeriodCache=0\r\nRetentionPeriod=5\r\nRetentionPeriodCache=9\r\n",
         {false, false, false, true, false, false, "", "110", 1, 0, 1, 60, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.keys);
        withDialog([&](TOptionsForm* d) {
            const OptionControls& o = d->Controls;
            const Snapshot shown{o.CheckBoxRemoteClients->isChecked(), o.RadioInteractive->isChecked(),
                                 o.CheckBoxAlarmSound->isChecked(), o.CheckBoxPollPeriod->isChecked(),
                                 o.CheckBoxKeepMessagesOnRemote->isChecked(), o.CheckBoxKeepMessagesInCache->isChecked(),
                                 o.EditAlarmSound->text(), o.EditServerPort->text(), o.UpDownPollPeriod->value(),
                                 o.UpDownRetentionDays->value(), o.UpDownRetentionDaysInCache->value(),
                                 d->PollPeriodSeconds, d->RetentionPeriod, d->RetentionPeriodCache};
            EXPECT_EQ(shown, c.shown);
            EXPECT_EQ(o.RadioAutomatic->isChecked(), !c.shown.interactive);
            EXPECT_EQ(o.EditAlarmSound->isEnabled(), c.shown.alarm);
            EXPECT_EQ(o.UpDownPollPeriod->isEnabled(), c.shown.poll);
            EXPECT_EQ(o.UpDownRetentionDays->isEnabled(), c.shown.keepRemote);
            // Remote retention holds the cache retention on.
            EXPECT_EQ(o.CheckBoxKeepMessagesInCache->isEnabled(), !c.shown.keepRemote);
            // The server is stopped: Start and the port are offered.
            EXPECT_TRUE(o.ButtonStart->isEnabled());
            EXPECT_TRUE(o.EditServerPort->isEnabled());
            EXPECT_FALSE(o.ButtonStop->isEnabled());
        });
        // The window and globals are cleared between cases, so each start reads only its own keys.
        form.reset();
        ResetProgramGlobals();
    }
}

TEST_F(OptionsDialogTest, OkHandsEverythingOverAndItSurvivesARestart)
{
    start();
    withDialog([](TOptionsForm* d) {
        OptionControls& o = d->Controls;
        o.CheckBoxRemoteClients->click();
        o.RadioInteractive->click();
        o.CheckBoxAlarmSound->click();
        o.EditAlarmSound->setText("/home/u/new mail.wav");
        o.EditServerPort->setText("1110");
        o.UpDownPollPeriod->setValue(15);
        // Polling was on by default, so this click turns it off. The 15 minutes are still kept, as
        // 900 seconds.
        o.CheckBoxPollPeriod->click();  // off
        o.UpDownRetentionDays->setValue(5);
        o.UpDownRetentionDaysInCache->setValue(12);
        d->ButtonOK->click();
    });
    const Snapshot expected{true, true, true, false, true, true, "/home/u/new mail.wav", "1110", 15, 5, 12, 900, 5, 12};
    EXPECT_EQ(Take(*form), expected);
    EXPECT_TRUE(form->RadioInteractive->isChecked());
    // With polling off, OK also disables the poll timer.
    EXPECT_FALSE(form->TimerPollRemoteServers->Enabled());
    // Restarting rebuilds the window from the saved settings, so an equal snapshot shows that OK
    // wrote them out.
    restart();
    EXPECT_EQ(Take(*form), expected);
}

TEST_F(OptionsDialogTest, CancelLeavesEverySettingAsItWas)
{
    start("UseRetentionPeriod=1\r\nRetentionPeriod=3\r\nRetentionPeriodCache=9\r\nCheckPeriod=7\r\n");
    const Snapshot before = Take(*form);
    const bool timer = form->TimerPollRemoteServers->Enabled();
    withDialog([](TOptionsForm* d) {
        OptionControls& o = d->Controls;
        o.CheckBoxRemoteClients->click();
        o.RadioInteractive->click();
        o.CheckBoxAlarmSound->click();
        o.EditAlarmSound->setText("/x.wav");
        o.EditServerPort->setText("1110");
        o.UpDownPollPeriod->setValue(50);
        o.CheckBoxPollPeriod->click();
        // Cache retention of 1 day is not above remote's 3, so remote retention switches off and
        // RetentionPeriod drops to 0.
        o.UpDownRetentionDaysInCache->setValue(1);  // switches remote retention off
        o.CheckBoxKeepMessagesInCache->click();
        // The dialog already holds 50 minutes as 3000 seconds; Cancel must discard that.
        EXPECT_EQ(d->PollPeriodSeconds, 3000);
        EXPECT_EQ(d->RetentionPeriod, 0);
        d->ButtonCancel->click();
    });
    EXPECT_EQ(Take(*form), before);
    EXPECT_FALSE(InteractiveMode);
    EXPECT_EQ(form->TimerPollRemoteServers->Enabled(), timer);
    restart();
    EXPECT_EQ(Take(*form), before);
}

TEST_F(OptionsDialogTest, RetentionRulesInTheDialog)
{
    struct Step {
        enum What { RemoteDays, CacheDays, RemoteBox, CacheBox } what;
        int value;  // days, or the box's new state
    };
    struct Case {
        const char* name;
        QByteArray keys;
        std::vector<Step> steps;
        bool remoteOn, cacheOn, cacheBoxEnabled;
        int remoteDays, cacheDays;
    } cases[] = {
        {"remote 5 over cache 3 moves the cache to 6", "RetentionPeriod=2\r\nRetentionPeriodCache=3\r\n",
         {{Step::RemoteDays, 5}}, true, true, false, 5, 6},
        {"cache 1 under remote 1 switches remote off", "RetentionPeriod=1\r\nRetentionPeriodCache=2\r\n",
         {{Step::CacheDays, 1}}, false, true, true, 0, 1},
        {"unchecking remote keeps 0 days, checking again shows 1", "RetentionPeriod=4\r\nRetentionPeriodCache=9\r\n",
         {{Step::RemoteBox, 0}}, false, true, true, 0, 9},
        {"and back", "RetentionPeriod=4\r\nRetentionPeriodCache=9\r\n",
         {{Step::RemoteBox, 0}, {Step::RemoteBox, 1}}, true, true, false, 1, 9},
        {"cache off keeps 1 day", "UseRetentionPeriod=0\r\nRetentionPeriodCache=9\r\n",
         {{Step::CacheBox, 0}}, false, false, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.keys);
        const Snapshot before = Take(*form);
        withDialog([&](TOptionsForm* d) {
            OptionControls& o = d->Controls;
            for (const Step& s : c.steps) {
                switch (s.what) {
                case Step::RemoteDays: o.UpDownRetentionDays->setValue(s.value); break;
                case Step::CacheDays: o.UpDownRetentionDaysInCache->setValue(s.value); break;
                case Step::RemoteBox:
                    // Clicking only when the state differs lets each step name the state wanted
                    // rather than a toggle.
                    if (o.CheckBoxKeepMessagesOnRemote->isChecked() != bool(s.value))
                        o.CheckBoxKeepMessagesOnRemote->click();
                    break;
                case Step::CacheBox:
                    if (o.CheckBoxKeepMessagesInCache->isChecked() != bool(s.value))
                        o.CheckBoxKeepMessagesInCache->click();
                    break;
                }
            }
            EXPECT_EQ(o.CheckBoxKeepMessagesOnRemote->isChecked(), c.remoteOn);
            EXPECT_EQ(o.CheckBoxKeepMessagesInCache->isChecked(), c.cacheOn);
            EXPECT_EQ(o.CheckBoxKeepMessagesInCache->isEnabled(), c.cacheBoxEnabled);
            EXPECT_EQ(o.UpDownRetentionDays->value(), c.remoteDays);
            EXPECT_EQ(o.UpDownRetentionDaysInCache->value(), c.cacheDays);
            EXPECT_EQ(d->RetentionPeriod, c.remoteDays);
            EXPECT_EQ(d->RetentionPeriodCache, c.cacheDays);
            // Nothing reaches the program before OK.
            EXPECT_EQ(Take(*form), before);
            d->ButtonOK->click();
        });
        EXPECT_EQ(form->CheckBoxKeepMessagesOnRemote->isChecked(), c.remoteOn);
        EXPECT_EQ(form->CheckBoxKeepMessagesInCache->isChecked(), c.cacheOn);
        EXPECT_EQ(RetentionPeriod, c.remoteDays);
        EXPECT_EQ(RetentionPeriodCache, c.cacheDays);
        EXPECT_EQ(form->UpDownRetentionDays->value(), c.remoteDays);
        EXPECT_EQ(form->UpDownRetentionDaysInCache->value(), c.cacheDays);
        form.reset();
        ResetProgramGlobals();
    }
}

TEST_F(OptionsDialogTest, ModeChangeWhileBusyIsRefusedAndTheModeStays)
{
    start("InteractiveMode=1\r\n");
    // Logging in and then releasing leaves one account in the table; setting Busy on it stands for
    // network activity.
    ASSERT_EQ(AccountList->LoginAccount(nullptr, "127.0.0.1", "1", "alice#example.org",
                                        AccountSettings{form->FMsgPath, '#'}),
              S_OK);
    AccountList->ReleaseAccount("127.0.0.1", "1", false);
    AccountList->AccountAt(0)->Busy = true;
    withDialog([&](TOptionsForm* d) {
        // The refusal comes at once: a warning box appears and the radio returns to Interactive
        // before OK is pressed.
        d->Controls.RadioAutomatic->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_EQ(boxes[0].text, "Currently it is not possible to change the settings due to network activity. "
                                 "Please stop the server or wait until pending operations will be completed.");
        EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONWARNING);
        EXPECT_TRUE(d->Controls.RadioInteractive->isChecked());
        d->ButtonOK->click();
    });
    EXPECT_TRUE(InteractiveMode);
    EXPECT_TRUE(form->RadioInteractive->isChecked());

    // Chosen while idle, but busy again at OK: still refused.
    AccountList->AccountAt(0)->Busy = false;
    boxes.clear();
    withDialog([&](TOptionsForm* d) {
        d->Controls.RadioAutomatic->click();
        EXPECT_TRUE(boxes.empty());
        // Automatic was accepted while idle, but the account is busy again when OK is pressed, so
        // OK refuses with one box and keeps Interactive.
        AccountList->AccountAt(0)->Busy = true;
        d->ButtonOK->click();
    });
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(InteractiveMode);
    EXPECT_TRUE(form->RadioInteractive->isChecked());
    AccountList->AccountAt(0)->Busy = false;
}

TEST_F(OptionsDialogTest, SoundIsPlayedAndChosen)
{
    start("UseAlarm=1\r\n");
    std::vector<FileDialogRequest> asked;
    // Every file dialog is recorded and answered with a fixed path, so no real dialog opens.
    SetFileDialogAnswerer([&](const FileDialogRequest& r) {
        asked.push_back(r);
        return QStringLiteral("/usr/share/sounds/chosen.wav");
    });
    withDialog([&](TOptionsForm* d) {
        QLineEdit* edit = d->Controls.EditAlarmSound;
        const auto enter = [&] {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(edit, &key);
            return key.isAccepted();
        };
        const auto doubleClick = [&] {
            QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(edit, &dbl);
        };
        // An empty edit plays nothing.
        enter();
        doubleClick();
        EXPECT_TRUE(played.isEmpty());
        d->Controls.ButtonAlarmSound->click();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].kind, FileDialogKind::Open);
        EXPECT_EQ(asked[0].filter, "Wave sound file (*.wav)");
        EXPECT_EQ(asked[0].defaultExtension, "wav");
        EXPECT_EQ(edit->text(), "/usr/share/sounds/chosen.wav");
        enter();
        doubleClick();
        // Enter and double-click each play the chosen file once.
        EXPECT_EQ(played, (QStringList{"/usr/share/sounds/chosen.wav", "/usr/share/sounds/chosen.wav"}));
        // Enter is used up: the dialog does not take it as OK.
        EXPECT_TRUE(d->isVisible());
        d->ButtonCancel->click();
    });
    // The Setup page's twin does the same.
    played.clear();
    form->EditAlarmSound->setText("/a.wav");
    // The Setup page's edit also plays on Key_Enter, not only on Return.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier);
    QApplication::sendEvent(form->EditAlarmSound, &key);
    EXPECT_EQ(played, QStringList{"/a.wav"});
}

TEST_F(OptionsDialogTest, StartAndStopActAtOnceWithTheDialogsPort)
{
    start();
    // A free local port; 0 means none was found.
    const quint16 port = ReservedPort();
    ASSERT_NE(port, 0);
    withDialog([&](TOptionsForm* d) {
        OptionControls& o = d->Controls;
        o.EditServerPort->setText(QString::number(port));
        o.ButtonStart->click();
        // Start acts at once: it copies the dialog's port to the window and starts the server.
        EXPECT_EQ(form->EditServerPort->text(), QString::number(port));
        EXPECT_TRUE(form->ServerRunning());
        EXPECT_FALSE(o.ButtonStart->isEnabled());
        EXPECT_FALSE(o.EditServerPort->isEnabled());
        EXPECT_FALSE(o.LabelServerPort->isEnabled());
        EXPECT_TRUE(o.ButtonStop->isEnabled());
        d->ButtonCancel->click();
    });
    // Cancel does not undo what Start did.
    EXPECT_TRUE(form->ServerRunning());
    withDialog([&](TOptionsForm* d) {
        OptionControls& o = d->Controls;
        EXPECT_FALSE(o.ButtonStart->isEnabled());
        o.ButtonStop->click();
        EXPECT_FALSE(form->ServerRunning());
        EXPECT_TRUE(o.ButtonStart->isEnabled());
        EXPECT_TRUE(o.EditServerPort->isEnabled());
        EXPECT_FALSE(o.ButtonStop->isEnabled());
        d->ButtonCancel->click();
    });
}

TEST_F(OptionsDialogTest, EnterAcceptsTheDialogAndNeverStartsOrStopsTheServer)
{
    start();
    const quint16 port = ReservedPort();
    ASSERT_NE(port, 0);
    const struct {
        const char* name;
        bool running;        // the server when the dialog opens
        const char* focus;   // the control focused before Enter; null: as the dialog opened
    } cases[] = {
        {"running, the focus as the dialog opens", true, nullptr},
        {"running, the focus on Stop", true, "ButtonStop"},
        {"stopped, the focus on Start", false, "ButtonStart"},
        {"stopped, the focus on the port", false, "EditServerPort"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.running && !form->ServerRunning()) {
            form->EditServerPort->setText(QString::number(port));
            form->ButtonStartClick();
        } else if (!c.running && form->ServerRunning()) {
            form->ButtonStopClick();
        }
        ASSERT_EQ(form->ServerRunning(), c.running);
        bool accepted = false;
        QString focused;
        withDialog([&](TOptionsForm* d) {
            // Keys go to the active window's focused control.
            d->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(d));
            EXPECT_TRUE(d->ButtonOK->isDefault());
            // Start and Stop are not auto-default, so Return, even with focus on one of them, goes
            // to OK instead of pressing that button.
            EXPECT_FALSE(d->Controls.ButtonStart->autoDefault());
            EXPECT_FALSE(d->Controls.ButtonStop->autoDefault());
            if (c.focus)
                child<QWidget>(d, c.focus)->setFocus();
            QWidget* target = QApplication::focusWidget();
            ASSERT_TRUE(target);
            focused = target->objectName();
            QTest::keyClick(target, Qt::Key_Return);
            // Accepted only if the dialog has closed with the Accepted result.
            accepted = !d->isVisible() && d->result() == QDialog::Accepted;
        });
        if (c.focus) {
            EXPECT_EQ(focused, QString::fromLatin1(c.focus));
        }
        EXPECT_TRUE(accepted) << "focus on " << focused.toStdString();
        // Return must leave the server exactly as it was when the dialog opened.
        EXPECT_EQ(form->ServerRunning(), c.running);
    }
}

TEST_F(OptionsDialogTest, StartThatFailsShowsTheServerStopped)
{
    start();
    // The peer keeps listening on its port, so Start on that port fails; the buttons must then
    // show the server stopped.
    ScriptedPop3Peer holder;  // holds a port
    ASSERT_TRUE(holder.listen());
    withDialog([&](TOptionsForm* d) {
        OptionControls& o = d->Controls;
        o.EditServerPort->setText(QString::number(holder.port()));
        o.ButtonStart->click();
        EXPECT_FALSE(form->ServerRunning());
        EXPECT_TRUE(o.ButtonStart->isEnabled());
        EXPECT_FALSE(o.ButtonStop->isEnabled());
        d->ButtonCancel->click();
    });
}

// A new poll period holds from OK: the countdown and the poll timer both run
// the new period; a paused countdown stays paused and resumes with it; a
// pass in progress keeps ticking fast.
TEST_F(OptionsDialogTest, NewPollPeriodHoldsFromOk)
{
    struct Case {
        const char* name;
        bool paused;
        int intervalBefore;  // 0: as the start left it
        // A 100 ms interval stands for a pass in progress and must survive OK. Otherwise the timer
        // takes the new 30 minutes, 1 800 000 ms.
        int intervalAfter;
    } cases[] = {
        {"countdown running", false, 0, 30 * 60 * 1000},
        {"countdown paused", true, 0, 30 * 60 * 1000},
        {"a pass in progress", false, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form.reset();
        ResetProgramGlobals();
        start("UseCheckPeriod=1\r\nCheckPeriod=1\r\n");
        // The frozen tick makes GetTickCount exact, so the countdown start can be compared for
        // equality.
        FrozenTick frozen;
        Timer* timer = form->TimerPollRemoteServers;
        // CheckPeriod=1 starts the poll timer at 60 000 ms.
        EXPECT_EQ(timer->Interval(), 60 * 1000);
        if (c.intervalBefore != 0)
            timer->SetInterval(c.intervalBefore);
        // Calling the network-activity tick enables the pause button, which the paused case then
        // clicks.
        form->TimerNetworkActivityTimer();  // enables the pause button
        if (c.paused)
            form->ToolBreak->click();  // pause
        ASSERT_EQ(form->ToolBreak->isChecked(), c.paused);
        // The tick moves on 5 seconds, so a countdown start equal to the current tick proves that
        // OK restarted the countdown.
        Clock::advanceTickForTest(5000);
        withDialog([](TOptionsForm* d) {
            d->Controls.UpDownPollPeriod->setValue(30);
            d->ButtonOK->click();
        });
        EXPECT_EQ(PollPeriodSeconds, 30 * 60);
        EXPECT_EQ(timer->Interval(), c.intervalAfter);
        EXPECT_EQ(timer->IsRunning(), !c.paused);
        // A paused countdown keeps its start at 0 and its timer stopped; resuming restarts both
        // with the new period.
        EXPECT_EQ(form->PollCountdownStart, c.paused ? 0u : GetTickCount());
        if (c.paused) {
            form->ToolBreak->click();  // resume
            EXPECT_EQ(timer->Interval(), c.intervalAfter);
            EXPECT_TRUE(timer->IsRunning());
            EXPECT_EQ(form->PollCountdownStart, GetTickCount());
        }
    }
}

} // namespace
