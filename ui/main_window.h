#pragma once
// The main window: the one object that holds the program's shared state,
// its components and controls, and the handlers that glue the logic
// libraries together. Handlers live in files by concern (main_window_*.cpp).
#include "platform/ini_file.h"
#include "platform/timer.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QToolButton;
class VirtualNode;
class VirtualStringTree;

// Private window messages of the main window, kept as numbers for the logs.
constexpr int WM_POLL_CLIENT_DONE = 4280;
constexpr int WM_PRESS_KEY = 4281;

// Log panes.
constexpr int LogServer = 0;
constexpr int LogClient = 1;

class TPOP3ServerFilterForm : public QMainWindow {
    Q_OBJECT
public:
    // Reads the settings file, starts the servers and loads the rules, in
    // the order of start-up. startHidden: "/auto" was given.
    explicit TPOP3ServerFilterForm(bool startHidden = false, QWidget* parent = nullptr);
    ~TPOP3ServerFilterForm() override;

    // Form creation: local addresses, title, going to the notification area.
    void FormCreate();
    // Close: writes the settings back. Returns true when the window may close.
    bool FormCloseQuery();

    // --- Activity log and status bar ---
    void WriteLog(const QByteArray& text, int pane, int level);
    void ShowStatus(const QByteArray& text, VirtualNode* row, int panel);
    // The current moment as the logs show it: short date, a blank, long time.
    static QByteArray DateTimeText();
    QPlainTextEdit* LogPane(int pane) const;

    // --- Settings ---
    void ReadSettingsKeys1To23(const IniFile& ini);
    void ReadSettingsKeys24To30(const IniFile& ini);
    void ReadSettingsKeys31To39(const IniFile& ini);
    void ReadSettingsKeys40To45(const IniFile& ini);
    void LoadMessagePath(const IniFile& ini);
    // Writes every written-back key in its order; false when the file could
    // not be replaced (error holds why).
    bool WriteSettings(QString* error);
    void ApplyUserFont(const QByteArray& text);

    // --- Option control handlers of the Setup page ---
    void EditPollPeriodChange();
    void CheckBoxPollPeriodClick();
    void EditRetentionDaysChange();
    void CheckBoxKeepMessagesOnRemoteClick();
    void EditRetentionDaysInCacheChange();
    void CheckBoxKeepMessagesInCacheClick();
    void CheckBoxAlarmSoundClick();

    // --- Local server switch (the server component arrives with its own work) ---
    void SetServerActive(bool active);
    bool ServerRunning() const { return FServerRunning; }

    // --- Single instance ---
    // Called by the status timer when a second start signalled us.
    void BringToFront();

    // === Message list: handlers (each concern keeps to its own section) ===

    // === Local POP3 server: switch, login, mailbox commands, lock: handlers ===

    // === Polling: scheduler, request chain, intake, retrieval, status timer: handlers ===

    // --- Shared state (names as the rest of the program uses them) ---
    QByteArray FMsgPath;
    QString FIniFileName;
    int FClientLogLevel = 0;
    int FServerLogLevel = 0;
    QByteArray FSpamAbuseAddress;
    QByteArray FSearchText;
    bool FNetworkBusy = false;
    QByteArray FLocalAddress;
    QByteArray FLocalAddressList;
    QByteArray FClientEMailAddress;
    QByteArray FDefReportCharset;
    QByteArray FBlackListNode;
    QByteArray FWhiteListNode;
    bool FRulesModified = false;
    bool FImportingRules = false;
    int FAdHocOperation = 0;
    QStringList FTraceLines;
    QByteArray FUserFont;  // the font setting as last applied
    bool FWeakMaildropLock = false;  // held for the local server's property
    bool FServerRunning = false;
    bool FStartHidden = false;

    // === Message list: members ===

    // === Local POP3 server: members ===

    // === Polling: members ===

    // --- Components ---
    Timer* TimerPollRemoteServers = nullptr;
    Timer* TimerNetworkActivity = nullptr;

    // --- Controls ---
    QTabWidget* PageControl = nullptr;
    QWidget* TabSheetMessages = nullptr;  // "Message Flow"
    QWidget* TabSheetCache = nullptr;     // "Message Cache"
    VirtualStringTree* VirtualTreeMessages = nullptr;
    VirtualStringTree* VirtualTreeCache = nullptr;
    QWidget* TabSheetSetup = nullptr;
    QPlainTextEdit* RichEditDebug = nullptr;
    QPlainTextEdit* RichEditClientDebug = nullptr;
    QComboBox* ComboBoxLogLevel = nullptr;
    QComboBox* ComboBoxServerLogLevel = nullptr;
    QLabel* StatusPanels[3] = {nullptr, nullptr, nullptr};
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* LabelGauge = nullptr;
    QCheckBox* CheckBoxCase = nullptr;
    QLineEdit* EditServerPort = nullptr;
    QPushButton* ButtonStart = nullptr;
    QPushButton* ButtonStop = nullptr;
    QLabel* LabelServerPort = nullptr;
    QCheckBox* CheckBoxRemoteClients = nullptr;
    QRadioButton* RadioInteractive = nullptr;
    QRadioButton* RadioAutomatic = nullptr;
    QCheckBox* CheckBoxPollPeriod = nullptr;
    QSpinBox* UpDownPollPeriod = nullptr;
    QCheckBox* CheckBoxKeepMessagesOnRemote = nullptr;
    QSpinBox* UpDownRetentionDays = nullptr;
    QLabel* LabelDays = nullptr;
    QCheckBox* CheckBoxKeepMessagesInCache = nullptr;
    QSpinBox* UpDownRetentionDaysInCache = nullptr;
    QLabel* LabelDaysInCache = nullptr;
    QLabel* LabelMin = nullptr;
    QCheckBox* CheckBoxAlarmSound = nullptr;
    QLineEdit* EditAlarmSound = nullptr;
    QPushButton* ButtonAlarmSound = nullptr;

    QToolButton* ToolRun = nullptr;
    QToolButton* ToolPoll = nullptr;
    QToolButton* ToolConfirm = nullptr;
    QToolButton* ToolBreak = nullptr;
    QToolButton* ToolCache = nullptr;

    QMenu* MenuView = nullptr;
    QAction* cmRun = nullptr;
    QAction* cmBreakOps = nullptr;
    QAction* cmAutoShrinkLog = nullptr;
    QAction* cmOptimizeCacheBySpeed = nullptr;
    QAction* cmShowHints = nullptr;
    QAction* cmDebug = nullptr;
    QAction* cmAutoStart = nullptr;
    QAction* cmExit = nullptr;
    QAction* SeparatorBeforeGenerate = nullptr;
    QAction* cmGenerateReports = nullptr;
    QAction* cmDeleteReports = nullptr;
    QAction* cmHTTPServerOptions = nullptr;
    QAction* cmGenerateHttpUrl = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void StatusTimerTick();

    bool closing_ = false;
    bool settingsWriteReported_ = false;
};

// The one main window, set while the message loop runs.
extern TPOP3ServerFilterForm* POP3ServerFilterForm;
