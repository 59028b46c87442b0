// Reading the settings file into the window at start and writing it back at
// close, key by key in their order. Values are clamped to what the option
// dialogs offer, so a hand-edited file cannot make a timer hammer a server.
#include "ui/main_window.h"

#include "platform/program_paths.h"
#include "platform/system_charset.h"
#include "proxy/font_spec.h"
#include "proxy/program_globals.h"
#include "ui/window_placement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>

namespace {
// Every key read and written in this file lives in this one section.
const QByteArray kData = "Data";

// An out-of-range value is replaced by the default, not by the nearest bound: clampInt(150, 1,
// 100, 21) gives 21, not 100. Both bounds are inclusive.
int clampInt(int v, int lo, int hi, int def)
{
    return (v < lo || v > hi) ? def : v;
}

// Float keys must lie strictly between 0 and 1, as the dialog accepts them.
float openUnit(double v, float def)
{
    // The values 0.0 and 1.0 fall back to the default, and so does NaN, because both comparisons
    // are false for it.
    return (v > 0.0 && v < 1.0) ? static_cast<float>(v) : def;
}

// The delimiters the advanced options offer.
bool offeredDelimiter(char c)
{
    // Any other byte read from the file, including 0, is replaced by '#' in
    // ReadSettingsKeys24To30.
    return c == ' ' || c == '#' || c == '*' || c == '~' || c == '>';
}

QByteArray portText(const QByteArray& text, const QByteArray& def)
{
    // An empty port stays empty (the start then fails and says so).
    if (text.isEmpty())
        return text;
    // When the text parses to 1..65535, the original text is returned, not a re-formatted number.
    // "0", "65536" or "abc" give the default instead.
    bool ok = false;
    const int port = text.toInt(&ok);
    return (ok && port >= 1 && port <= 65535) ? text : def;
}
} // namespace

// Each control gets its loaded value before its handler is called (CheckBoxAlarmSoundClick,
// EditPollPeriodChange, CheckBoxPollPeriodClick), so the handlers work from the file's values.
void TPOP3ServerFilterForm::ReadSettingsKeys1To23(const IniFile& ini)
{
    // Log levels 0..2 map straight to combo indexes; a stored 5 becomes 0.
    FClientLogLevel = clampInt(ini.ReadInteger(kData, "LogLevel", 0), 0, 2, 0);
    ComboBoxLogLevel->setCurrentIndex(FClientLogLevel);
    FServerLogLevel = clampInt(ini.ReadInteger(kData, "ServerLogLevel", 0), 0, 2, 0);
    ComboBoxServerLogLevel->setCurrentIndex(FServerLogLevel);
    CheckBoxCase->setChecked(ini.ReadBool(kData, "CaseSensitivity", false));
    MixBinaryAndFuzzy = ini.ReadBool(kData, "MixBinaryAndFuzzy", true);
    CheckBoxRemoteClients->setChecked(ini.ReadBool(kData, "RemoteClients", false));
    InteractiveMode = ini.ReadBool(kData, "InteractiveMode", false);
    (InteractiveMode ? RadioInteractive : RadioAutomatic)->setChecked(true);
    CheckBoxAlarmSound->setChecked(ini.ReadBool(kData, "UseAlarm", false));
    EditAlarmSound->setText(QString::fromLocal8Bit(ini.ReadString(kData, "AlarmSound", "")));
    CheckBoxAlarmSoundClick();
    TopMessageLinesView = clampInt(ini.ReadInteger(kData, "TopMessageLinesView", 21), 1, 100, 21);
    TopBodyLinesProcess = clampInt(ini.ReadInteger(kData, "TopBodyLinesProcess", 0), 0, 10, 0);
    SafeInboundOutbound = clampInt(ini.ReadInteger(kData, "SafeInboundOutbound", 0), 0, 3, 0);
    // === Local POP3 server: the setting is the component's property ===
    Pop3Server1->WeakMaildropLock = ini.ReadBool(kData, "WeakMaildropLock", false);
    // -1 selects the plain painting in StatusBarDrawPanel, with the status timer set to 1000 ms.
    // Any value from 0 up keeps the interval as it is and turns on the colour cycling, which runs
    // the rest of the timer only every 10th tick.
    ActiveColor = ini.ReadInteger(kData, "ActiveColor", -1);
    if (ActiveColor == -1)
        TimerNetworkActivity->SetInterval(1000);
    CheckBoxPollPeriod->setChecked(ini.ReadBool(kData, "UseCheckPeriod", true));
    {
        // Signals from the spin box are held back while the value is set. The handlers are then
        // called exactly once, explicitly, below.
        const QSignalBlocker block(UpDownPollPeriod);
        UpDownPollPeriod->setValue(clampInt(ini.ReadInteger(kData, "CheckPeriod", 1), 1, 100, 1));
    }
    EditPollPeriodChange();
    CheckBoxPollPeriodClick();
    AutoReports = ini.ReadBool(kData, "AutoReports", false);
    // A negative period is raised to 0, which keeps the status timer from making automatic
    // reports, since it requires AutoReportPeriod > 0.
    AutoReportPeriod = std::max(0, ini.ReadInteger(kData, "AutoReportPeriod", 0));
    // The report charset defaults to the system code page's name.
    FDefReportCharset = ini.ReadString(kData, "DefReportCharset", SystemCharsetName());
    GenerateReportsForLocalAccounts = ini.ReadBool(kData, "GenerateReportsForLocalAccounts", true);
    DefIPIndex = ini.ReadInteger(kData, "DefIPIndex", 0);
    HttpServerEnabled = ini.ReadBool(kData, "HttpServer", false);
    // Port 0 is kept: it means the workgroup server is off.
    HttpServerPort = clampInt(ini.ReadInteger(kData, "HttpServerPort", 80), 0, 65535, 80);
    Http10Compatibility = ini.ReadBool(kData, "Http10Compatibility", false);
}

void TPOP3ServerFilterForm::ReadSettingsKeys24To30(const IniFile& ini)
{
    CheckBoxKeepMessagesOnRemote->setChecked(ini.ReadBool(kData, "UseRetentionPeriod", true));
    {
        const QSignalBlocker block(UpDownRetentionDays);
        // This range allows 0 days. The cache setting below requires at least 1.
        UpDownRetentionDays->setValue(clampInt(ini.ReadInteger(kData, "RetentionPeriod", 1), 0, 30, 1));
    }
    // With the box unchecked, RetentionPeriod is forced to 0. The spin box still holds the stored
    // value, and that spin box value is what WriteSettings saves.
    if (CheckBoxKeepMessagesOnRemote->isChecked())
        EditRetentionDaysChange();
    else
        RetentionPeriod = 0;
    CheckBoxKeepMessagesOnRemoteClick();

    CheckBoxKeepMessagesInCache->setChecked(ini.ReadBool(kData, "UseRetentionPeriodCache", true));
    {
        const QSignalBlocker block(UpDownRetentionDaysInCache);
        UpDownRetentionDaysInCache->setValue(
            clampInt(ini.ReadInteger(kData, "RetentionPeriodCache", 2), 1, 30, 2));
    }
    if (CheckBoxKeepMessagesInCache->isChecked())
        EditRetentionDaysInCacheChange();
    else
        RetentionPeriodCache = 1;
    CheckBoxKeepMessagesInCacheClick();

    // Only the low byte of the stored integer is kept: 291 (0x123) yields 0x23, which is '#'. The
    // result must then be one of the delimiters that offeredDelimiter accepts.
    const char delimiter = static_cast<char>(ini.ReadInteger(kData, "AccountDelimiter", '#') & 0xFF);
    AccountDelimiter = offeredDelimiter(delimiter) ? delimiter : '#';
    // The port goes through portText: "" stays empty, while "99999" or "abc" become "110".
    EditServerPort->setText(QString::fromLocal8Bit(portText(ini.ReadString(kData, "ServerPort", "110"), "110")));
}

void TPOP3ServerFilterForm::ReadSettingsKeys31To39(const IniFile& ini)
{
    cmAutoShrinkLog->setChecked(ini.ReadBool(kData, "AutoShrinkLogs", false));
    OptimizeCacheBySpeed = ini.ReadBool(kData, "OptimizeCacheBySpeed", false);
    cmOptimizeCacheBySpeed->setChecked(OptimizeCacheBySpeed);
    cmShowHints->setChecked(ini.ReadBool(kData, "ShowHints", true));
    PluginAfterCalls = ini.ReadBool(kData, "PluginAfterCalls", true);
    // Both factors go through openUnit, so a stored 1.0 or 0 reverts to 0.5 or 0.75.
    Threshold = openUnit(ini.ReadFloat(kData, "Threshold", 0.5), 0.5f);
    MixWeight = openUnit(ini.ReadFloat(kData, "MixWeight", 0.75), 0.75f);
    CustomRules = ini.ReadString(kData, "CustomRules", "");
    FSpamAbuseAddress = ini.ReadString(kData, "SpamAbuse", "");
    // ShowDebug controls both the debug action and whether the Setup tab exists. The tab is
    // inserted in front of the Log tab. If the Log tab is missing, indexOf gives -1, and insertTab
    // with an out-of-range index appends the tab instead.
    const bool debug = ini.ReadBool(kData, "ShowDebug", false);
    cmDebug->setVisible(debug);
    const int setupIndex = PageControl->indexOf(TabSheetSetup);
    if (debug && setupIndex < 0)
        PageControl->insertTab(PageControl->indexOf(TabSheetLog), TabSheetSetup, tr("Setup"));
    else if (!debug && setupIndex >= 0)
        PageControl->removeTab(setupIndex);
}

void TPOP3ServerFilterForm::ReadSettingsKeys40To45(const IniFile& ini)
{
    FBlackListNode = ini.ReadString(kData, "BlackListNode", "");
    FWhiteListNode = ini.ReadString(kData, "WhiteListNode", "");
    DomainOnly = ini.ReadBool(kData, "DomainOnly", false);
    DeepDecode = ini.ReadBool(kData, "DeepDecode", false);
    SafeMode = ini.ReadBool(kData, "SafeMode", false);
    // The safe-mode notice, when present, is written before the waiting line in the client log.
    if (SafeMode)
        WriteLog(DateTimeText() + ": Safe mode is enabled", LogClient, 0);
    WriteLog(DateTimeText() + ": Waiting for user tasks", LogClient, 0);
    const QByteArray font = ini.ReadString(kData, "UserFont", "");
    // An empty UserFont keeps the desktop font in the views.
    if (!font.isEmpty())
        ApplyUserFont(font);
}

void TPOP3ServerFilterForm::ApplyUserFont(const QByteArray& text)
{
    const FontSpec spec = FontSpec::FromString(text);
    // FUserFont keeps the spec written back out by ToString, not the raw text that was read.
    FUserFont = spec.ToString();
    QFont f(QString::fromLocal8Bit(spec.name));
    // A size of 0 or less keeps QFont's default point size.
    if (spec.size > 0)
        f.setPointSize(spec.size);
    // The style bits are 1 bold, 2 italic, 4 underline and 8 strike-out, so style 5 gives bold
    // underlined text.
    f.setBold(spec.style & 1);
    f.setItalic(spec.style & 2);
    f.setUnderline(spec.style & 4);
    f.setStrikeOut(spec.style & 8);
    // --- Message list: the views take the user's font; the rest of the window keeps the desktop's ---
    FontDialogFont = f;
    FontDialogColor = spec.color;
    ApplyFontToViews();
}

void TPOP3ServerFilterForm::LoadMessagePath(const IniFile& ini)
{
    const QByteArray value = ini.ReadString(kData, "MsgPath", "");
    // An empty MsgPath gives the program folder plus "Cache/", converted with the file-name
    // encoding.
    QByteArray root = value.isEmpty()
        ? QFile::encodeName(ProgramPaths::ProgramFolder()) + "Cache/"
        : value;
    // A trailing slash is always ensured, e.g. "/data/mail" becomes "/data/mail/", so account
    // folder names can be appended directly.
    if (!root.endsWith('/'))
        root += '/';
    // A failure shows later, when an account folder cannot be made.
    QDir().mkpath(QFile::decodeName(root));
    FMsgPath = root;
}

bool TPOP3ServerFilterForm::WriteSettings(QString* error)
{
    IniFile ini(FIniFileName);
    // The existing file is loaded first and keys are then written one by one. The return value is
    // Save's result, with any error text passed back through `error`.
    ini.Load();
    ini.WriteBool(kData, "CaseSensitivity", CheckBoxCase->isChecked());
    ini.WriteBool(kData, "MixBinaryAndFuzzy", MixBinaryAndFuzzy);
    // The mode is taken from the radio, not from InteractiveMode. The two agree because
    // CheckBoxInteractiveClick re-checks the radio of the mode in force whenever it refuses a
    // change.
    ini.WriteBool(kData, "InteractiveMode", RadioInteractive->isChecked());
    ini.WriteInteger(kData, "LogLevel", ComboBoxLogLevel->currentIndex());
    ini.WriteInteger(kData, "ServerLogLevel", ComboBoxServerLogLevel->currentIndex());
    ini.WriteBool(kData, "RemoteClients", CheckBoxRemoteClients->isChecked());
    ini.WriteBool(kData, "UseAlarm", CheckBoxAlarmSound->isChecked());
    ini.WriteString(kData, "AlarmSound", EditAlarmSound->text().toLocal8Bit());
    ini.WriteBool(kData, "UseCheckPeriod", CheckBoxPollPeriod->isChecked());
    ini.WriteInteger(kData, "CheckPeriod", UpDownPollPeriod->value());
    ini.WriteInteger(kData, "TopMessageLinesView", TopMessageLinesView);
    ini.WriteInteger(kData, "TopBodyLinesProcess", TopBodyLinesProcess);
    ini.WriteInteger(kData, "SafeInboundOutbound", SafeInboundOutbound);
    ini.WriteBool(kData, "WeakMaildropLock", Pop3Server1->WeakMaildropLock);  // === Local POP3 server ===
    ini.WriteBool(kData, "AutoReports", AutoReports);
    ini.WriteInteger(kData, "AutoReportPeriod", AutoReportPeriod);
    ini.WriteString(kData, "DefReportCharset", FDefReportCharset);
    ini.WriteBool(kData, "GenerateReportsForLocalAccounts", GenerateReportsForLocalAccounts);
    ini.WriteBool(kData, "HttpServer", HttpServerEnabled);
    ini.WriteInteger(kData, "HttpServerPort", HttpServerPort);
    ini.WriteBool(kData, "Http10Compatibility", Http10Compatibility);
    ini.WriteBool(kData, "UseRetentionPeriod", CheckBoxKeepMessagesOnRemote->isChecked());
    // The spin box value is saved even when the option is off, so the chosen number of days
    // survives a restart.
    ini.WriteInteger(kData, "RetentionPeriod", UpDownRetentionDays->value());
    ini.WriteBool(kData, "UseRetentionPeriodCache", CheckBoxKeepMessagesInCache->isChecked());
    ini.WriteInteger(kData, "RetentionPeriodCache", UpDownRetentionDaysInCache->value());
    ini.WriteString(kData, "ServerPort", EditServerPort->text().toLocal8Bit());
    // This records whether the server is running at the moment the settings are written.
    ini.WriteBool(kData, "ServerActive", ServerRunning());
    // The cast to unsigned char keeps a byte above 127 in the 0..255 range instead of storing a
    // negative number. Reading masks the value back with 0xFF.
    ini.WriteInteger(kData, "AccountDelimiter", static_cast<unsigned char>(AccountDelimiter));
    ini.WriteString(kData, "BlackListNode", FBlackListNode);
    ini.WriteString(kData, "WhiteListNode", FWhiteListNode);
    ini.WriteBool(kData, "DomainOnly", DomainOnly);
    // === Desktop: the window placement ===
    SaveWindowPlacement(this, ini, "Window", "MainWindow");
    // --- Message list: column widths ---
    SaveColumnWidths(ini);
    ini.WriteBool(kData, "OptimizeCacheBySpeed", OptimizeCacheBySpeed);
    ini.WriteBool(kData, "AutoShrinkLogs", cmAutoShrinkLog->isChecked());
    ini.WriteBool(kData, "ShowHints", cmShowHints->isChecked());
    ini.WriteBool(kData, "PluginAfterCalls", PluginAfterCalls);
    ini.WriteSingle(kData, "Threshold", Threshold);
    ini.WriteSingle(kData, "MixWeight", MixWeight);

    // Compared byte for byte: on Linux "default.qzf" is another file than
    // "Default.qzf", and the user's rules may live in it.
    const QByteArray def = QFile::encodeName(DefaultRulesPath());
    // An empty value, or one equal byte for byte to the default rules path, deletes the key and
    // clears CustomRules. A path that differs only in letter case is kept.
    if (CustomRules.isEmpty() || CustomRules == def) {
        CustomRules.clear();
        ini.DeleteKey(kData, "CustomRules");
    } else {
        ini.WriteString(kData, "CustomRules", CustomRules);
    }
    return ini.Save(error);
}

// --- Option handlers of the Setup page (the dialog's twins share them) ---

void TPOP3ServerFilterForm::EditPollPeriodChange()
{
    // The Setup page handlers forward to FOptionControls, which holds the shared option logic.
    FOptionControls.EditPollPeriodChange();
}

void TPOP3ServerFilterForm::CheckBoxPollPeriodClick()
{
    FOptionControls.CheckBoxPollPeriodClick();
    // A paused countdown stays paused.
    ArmPollTimerAsShown();
}

void TPOP3ServerFilterForm::EditRetentionDaysChange()
{
    FOptionControls.EditRetentionDaysChange();
}

void TPOP3ServerFilterForm::CheckBoxKeepMessagesOnRemoteClick()
{
    FOptionControls.CheckBoxKeepMessagesOnRemoteClick();
}

void TPOP3ServerFilterForm::EditRetentionDaysInCacheChange()
{
    FOptionControls.EditRetentionDaysInCacheChange();
}

void TPOP3ServerFilterForm::CheckBoxKeepMessagesInCacheClick()
{
    FOptionControls.CheckBoxKeepMessagesInCacheClick();
}

void TPOP3ServerFilterForm::CheckBoxAlarmSoundClick()
{
    FOptionControls.CheckBoxAlarmSoundClick();
}
