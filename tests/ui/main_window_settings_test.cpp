/*
 * Checks that the main window reads its settings from TarnockS.ini in the fixture's program folder
 * when it is constructed, uses defaults for missing or bad values, and writes the settings back in
 * FormCloseQuery. Each test writes the file before it constructs TPOP3ServerFilterForm, because
 * the checks run right after construction and read values the form has already loaded. The file
 * written at close is read back after the form's scope ends. Program globals such as
 * PollPeriodSeconds hold the loaded values, so ResetProgramGlobals must run before each further
 * form built in the same test. The last test covers FontSpec text parsing on its own.
 */
#include "platform/ini_file.h"
#include "platform/program_paths.h"
#include "platform/ui/message_box.h"
#include "proxy/font_spec.h"
#include "proxy/program_globals.h"
#include "ui/main_window.h"
#include "ui_test_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

// Adds helpers for the settings file in the fixture's fresh folder `dir`.
class SettingsTest : public FreshProgramFolderTest {
protected:
    QString iniPath() const { return dir.filePath("TarnockS.ini"); }
    // ASSERT_TRUE in a void helper returns only from the helper, so a failed open is reported but
    // the calling test goes on.
    void writeIni(const QByteArray& text)
    {
        QFile f(iniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // Returns an empty array when the file cannot be opened, so a missing file never equals
    // expected text that is not empty.
    QByteArray readIni()
    {
        QFile f(iniPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The poll timer interval is the poll period in milliseconds: 60 seconds gives 60000.
TEST_F(SettingsTest, NoFileGivesEveryDefault)
{
    TPOP3ServerFilterForm form;
    EXPECT_EQ(form.FClientLogLevel, 0);
    EXPECT_EQ(form.FServerLogLevel, 0);
    EXPECT_FALSE(InteractiveMode);
    EXPECT_TRUE(form.RadioAutomatic->isChecked());
    // The server is started (whether port 110 can be had depends on the machine).
    EXPECT_TRUE(form.LogPane(LogServer)->toPlainText().contains(": POP3 server starting, port:110"));
    EXPECT_EQ(form.EditServerPort->text(), QStringLiteral("110"));
    EXPECT_TRUE(form.CheckBoxPollPeriod->isChecked());
    EXPECT_EQ(PollPeriodSeconds, 60);
    EXPECT_TRUE(form.TimerPollRemoteServers->Enabled());
    EXPECT_EQ(form.TimerPollRemoteServers->Interval(), 60000);
    EXPECT_EQ(RetentionPeriod, 1);
    EXPECT_EQ(RetentionPeriodCache, 2);
    EXPECT_EQ(AccountDelimiter, '#');
    EXPECT_FLOAT_EQ(Threshold, 0.5f);
    EXPECT_FLOAT_EQ(MixWeight, 0.75f);
    EXPECT_TRUE(MixBinaryAndFuzzy);
    EXPECT_TRUE(PluginAfterCalls);
    EXPECT_TRUE(form.cmShowHints->isChecked());
    EXPECT_TRUE(CustomRules.isEmpty());
    EXPECT_EQ(TopMessageLinesView, 21);
    EXPECT_EQ(TopBodyLinesProcess, 0);
    EXPECT_EQ(ActiveColor, -1);
    EXPECT_EQ(form.TimerNetworkActivity->Interval(), 1000);
    EXPECT_EQ(HttpServerPort, 80);
    EXPECT_FALSE(HttpServerEnabled);
    // The default cache path is Cache/ under the program folder, with a trailing slash, and the
    // folder must exist after start.
    EXPECT_EQ(form.FMsgPath, QFile::encodeName(dir.path()) + "/Cache/");
    EXPECT_TRUE(QFileInfo(dir.filePath("Cache")).isDir());
    EXPECT_FALSE(form.cmDebug->isVisible());
}

// The file must come back byte for byte: CRLF endings, key order, the unread Unknown key and the
// [Foreign] section all survive a start and a close.
TEST_F(SettingsTest, FileRoundTripsUnchangedThroughStartAndClose)
{
    // Written in the order the program writes, plus keys it never writes and
    // sections it does not know.
    const QByteArray text =
        "[Data]\r\nCaseSensitivity=1\r\nMixBinaryAndFuzzy=0\r\nInteractiveMode=1\r\nLogLevel=2\r\n"
        "ServerLogLevel=1\r\nRemoteClients=1\r\nUseAlarm=1\r\nAlarmSound=/tmp/a.wav\r\n"
        "UseCheckPeriod=0\r\nCheckPeriod=7\r\nTopMessageLinesView=30\r\nTopBodyLinesProcess=5\r\n"
        "SafeInboundOutbound=2\r\nWeakMaildropLock=1\r\nAutoReports=1\r\nAutoReportPeriod=4\r\n"
        "DefReportCharset=iso-8859-2\r\nGenerateReportsForLocalAccounts=0\r\nHttpServer=1\r\n"
        "HttpServerPort=8080\r\nHttp10Compatibility=1\r\nUseRetentionPeriod=1\r\nRetentionPeriod=3\r\n"
        "UseRetentionPeriodCache=1\r\nRetentionPeriodCache=9\r\nServerPort=1110\r\nServerActive=0\r\n"
        "AccountDelimiter=126\r\nBlackListNode=Black\r\nWhiteListNode=White\r\nDomainOnly=1\r\n"
        "OptimizeCacheBySpeed=1\r\nAutoShrinkLogs=1\r\nShowHints=0\r\nPluginAfterCalls=0\r\n"
        "Threshold=0.25\r\nMixWeight=0.5\r\nCustomRules=/home/u/my.qzf\r\n"
        "ActiveColor=5\r\nDefIPIndex=1\r\nSpamAbuse=abuse@example.org\r\nShowDebug=1\r\nDeepDecode=1\r\n"
        "SafeMode=1\r\nUserFont=Arial,0,255,10,1\r\nMsgPath=" + QFile::encodeName(dir.filePath("C")) + "/\r\n"
        "Unknown=kept\r\n"
        "[Window]\r\nMainWindow=10,10,450,600,0,0\r\n"
        "[MessageColumn]\r\nC00=90\r\nC01=210\r\nC02=151\r\nC03=152\r\nC04=121\r\nC05=71\r\nC06=101\r\nC07=61\r\n"
        "[RuleColumn]\r\nC00=71\r\nC01=101\r\nC02=141\r\nC03=46\r\nC04=72\r\n"
        "[Foreign]\r\nA=b\r\n";
    writeIni(text);
    {
        TPOP3ServerFilterForm form;
        EXPECT_TRUE(InteractiveMode);
        // CheckPeriod is in minutes: 7 becomes 420 seconds, and UseCheckPeriod=0 leaves the poll
        // timer off.
        EXPECT_EQ(PollPeriodSeconds, 420);
        EXPECT_FALSE(form.TimerPollRemoteServers->Enabled());
        EXPECT_EQ(RetentionPeriod, 3);
        EXPECT_EQ(RetentionPeriodCache, 9);
        // AccountDelimiter is stored as a character code: 126 reads as '~'.
        EXPECT_EQ(AccountDelimiter, '~');
        EXPECT_FALSE(form.ServerRunning());
        // ActiveColor=5 gives the network activity timer 100 ms, where -1 gives 1000 ms in the
        // edge cases below.
        EXPECT_EQ(form.TimerNetworkActivity->Interval(), 100);
        EXPECT_TRUE(form.cmDebug->isVisible());
        EXPECT_EQ(form.FUserFont, QByteArray("Arial,0,255,10,1"));
        // Column 2 of the rule tree takes its width from C02 in [RuleColumn].
        EXPECT_EQ(form.VirtualTree->Header()->ColumnWidth(2), 141);
        EXPECT_TRUE(form.LogPane(LogClient)->toPlainText().contains(": Safe mode is enabled"));
        // The close must succeed inside this scope, so the file is written before the form is
        // destroyed and before it is compared.
        ASSERT_TRUE(form.FormCloseQuery());
    }
    EXPECT_EQ(readIni(), text);
}

// Each case writes a [Data] section with only its keys, builds a form, runs its check, closes,
// and, when writtenContains is not empty, looks for that fragment in the written file.
TEST_F(SettingsTest, EdgeCasesOfReading)
{
    struct Case {
        const char* name;
        QByteArray data;
        std::function<void(TPOP3ServerFilterForm&)> check;
        QByteArray writtenContains;
    };
    // Bad or out-of-range integers fall back to defaults. For example, CheckPeriod=5x or 0 reads
    // as 60 seconds and is written as CheckPeriod=1, in minutes. A turned-off remote retention
    // reads as 0 days, and a turned-off cache retention reads as 1 day.
    const std::vector<Case> cases = {
        {"flag 2 reads true and is written as 1", "MixBinaryAndFuzzy=2\r\nRemoteClients=2\r\n",
         [](auto& f) { EXPECT_TRUE(f.CheckBoxRemoteClients->isChecked()); }, "RemoteClients=1\r\n"},
        {"present empty text key stays empty", "ServerPort=\r\n",
         [](auto& f) { EXPECT_TRUE(f.EditServerPort->text().isEmpty()); }, "ServerPort=\r\n"},
        {"wrong-form integer gives its default", "CheckPeriod=5x\r\nTopMessageLinesView=abc\r\n",
         [](auto&) { EXPECT_EQ(PollPeriodSeconds, 60); EXPECT_EQ(TopMessageLinesView, 21); },
         "CheckPeriod=1\r\n"},
        {"float keys", "Threshold=0.3\r\nMixWeight=x\r\n",
         [](auto&) { EXPECT_FLOAT_EQ(Threshold, 0.3f); EXPECT_FLOAT_EQ(MixWeight, 0.75f); },
         "Threshold=0.3\r\n"},
        {"poll period clamped to the offered range", "CheckPeriod=0\r\n",
         [](auto&) { EXPECT_EQ(PollPeriodSeconds, 60); }, "CheckPeriod=1\r\n"},
        {"huge poll period clamped", "CheckPeriod=100000\r\n",
         [](auto&) { EXPECT_EQ(PollPeriodSeconds, 60); }, ""},
        {"line counts clamped", "TopBodyLinesProcess=99999\r\nTopMessageLinesView=0\r\n",
         [](auto&) { EXPECT_EQ(TopBodyLinesProcess, 0); EXPECT_EQ(TopMessageLinesView, 21); }, ""},
        {"port outside 1..65535", "ServerPort=70000\r\nHttpServerPort=-3\r\n",
         [](auto& f) { EXPECT_EQ(f.EditServerPort->text(), QStringLiteral("110")); EXPECT_EQ(HttpServerPort, 80); },
         "ServerPort=110\r\n"},
        {"delimiter not offered", "AccountDelimiter=64\r\n",
         [](auto&) { EXPECT_EQ(AccountDelimiter, '#'); }, "AccountDelimiter=35\r\n"},
        {"remote retention off gives 0 days", "UseRetentionPeriod=0\r\nRetentionPeriod=5\r\n",
         [](auto&) { EXPECT_EQ(RetentionPeriod, 0); }, "RetentionPeriod=0\r\n"},
        {"cache retention off gives 1 day",
         "UseRetentionPeriod=0\r\nUseRetentionPeriodCache=0\r\nRetentionPeriodCache=9\r\n",
         [](auto&) { EXPECT_EQ(RetentionPeriodCache, 1); }, "RetentionPeriodCache=1\r\n"},
        {"active colour -1 sets the status timer to a second", "ActiveColor=-1\r\n",
         [](auto& f) { EXPECT_EQ(f.TimerNetworkActivity->Interval(), 1000); }, ""},
        {"custom rules equal to the default path are removed", "",
         [](auto&) {}, ""},
        {"UserFont name alone", "UserFont=Arial\r\n",
         [](auto& f) { EXPECT_EQ(f.FUserFont, QByteArray("Arial,0,0,8,0")); }, ""},
        {"MsgPath without a trailing slash gets one and is created", "",
         [](auto&) {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Globals keep the last form's values, so without this reset a case could pass on what the
        // previous case loaded.
        ResetProgramGlobals();
        QByteArray data = c.data;
        // These two cases depend on the run's folder path, so their data is built here from the
        // name prefix and not in the table.
        if (QByteArray(c.name).startsWith("custom rules"))
            data = "CustomRules=" + QFile::encodeName(dir.filePath("Default.qzf")) + "\r\n";
        // Given without a trailing slash, and with a parent folder "new" that does not exist yet.
        const QByteArray msgPath = QFile::encodeName(dir.filePath("new/cache"));
        if (QByteArray(c.name).startsWith("MsgPath"))
            data = "MsgPath=" + msgPath + "\r\n";
        writeIni("[Data]\r\n" + data);
        TPOP3ServerFilterForm form;
        c.check(form);
        if (QByteArray(c.name).startsWith("MsgPath")) {
            // The form adds the slash, and the whole path, parent included, must exist as a
            // folder.
            EXPECT_EQ(form.FMsgPath, msgPath + "/");
            EXPECT_TRUE(QFileInfo(QFile::decodeName(msgPath)).isDir());
        }
        ASSERT_TRUE(form.FormCloseQuery());
        const QByteArray written = readIni();
        if (!c.writtenContains.isEmpty()) {
            EXPECT_TRUE(written.contains(c.writtenContains)) << written.toStdString();
        }
        // A CustomRules value equal to Default.qzf in the program folder is dropped from both the
        // global and the written file.
        if (QByteArray(c.name).startsWith("custom rules")) {
            EXPECT_FALSE(written.contains("CustomRules")) << written.toStdString();
            EXPECT_TRUE(CustomRules.isEmpty());
        }
    }
}

// The Setup page is a page of the window only in debug mode; it goes with
// the window either way.
TEST_F(SettingsTest, TheSetupPageGoesWithTheWindowInEitherMode)
{
    // QPointer becomes null when the page is deleted, which shows that the page goes with the form
    // whether or not it was added as a tab.
    for (const char* debug : {"0", "1"}) {
        SCOPED_TRACE(debug);
        // ServerActive=0 keeps the POP3 server from starting in this test.
        writeIni(QByteArray("[Data]\r\nServerActive=0\r\nShowDebug=") + debug + "\r\n");
        QPointer<QWidget> page;
        {
            TPOP3ServerFilterForm form;
            page = form.TabSheetSetup;
            EXPECT_EQ(form.PageControl->indexOf(page) >= 0, QByteArray(debug) == "1");
        }
        EXPECT_TRUE(page.isNull());
    }
}

TEST_F(SettingsTest, FailedWriteAtCloseIsReportedOnceAndStillCloses)
{
    // Records each message box and answers OK, so no dialog waits for a user.
    std::vector<MessageBoxRequest> asked;
    SetMessageBoxAnswerer([&](const MessageBoxRequest& r) {
        asked.push_back(r);
        return IDOK;
    });
    TPOP3ServerFilterForm form;
    // A folder where the file should be: it cannot be replaced.
    QDir(dir.path()).mkdir("TarnockS.ini");
    // Both close queries return true, so the window still closes, and the second one must not show
    // the warning again.
    EXPECT_TRUE(form.FormCloseQuery());
    EXPECT_TRUE(form.FormCloseQuery());
    // Clears the answerer before `asked`, which the lambda holds by reference, goes out of scope.
    SetMessageBoxAnswerer({});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].caption, QStringLiteral("Warning"));
    EXPECT_TRUE(asked[0].text.contains(QStringLiteral("settings could not be saved")));
}

// Items are the face name and then four numbers, whose defaults are 0, 0, 8 and 0. A run of commas
// is one separator, and an item that is not a number reads as 0 but still takes its place.
// "Arial,,,0,,255" gives 0 and 255, then the defaults 8 and 0.
TEST(FontSpec, ParsesItemsInOrder)
{
    struct Case { const char* text; const char* expected; };
    const Case cases[] = {
        {"Arial,0,255,10,1", "Arial,0,255,10,1"},
        {"Arial", "Arial,0,0,8,0"},
        {"Arial,,,0,,255", "Arial,0,255,8,0"},  // a run of commas is one separator
        {"Arial,x,1", "Arial,0,1,8,0"},
        {"", "MS Shell Dlg,0,0,8,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FontSpec::FromString(c.text).ToString(), QByteArray(c.expected));
    }
}

} // namespace
