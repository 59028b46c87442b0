#pragma once
// The main window: the one object that holds the program's shared state,
// its components and controls, and the handlers that glue the logic
// libraries together. Handlers live in files by concern (main_window_*.cpp).
#include "platform/ini_file.h"
#include "platform/ordered_name_table.h"
#include "platform/timer.h"
#include "platform/watched_folder_stamps.h"
#include "proxy/color_cycle.h"
#include "proxy/client_custom_data.h"
#include "proxy/download_file.h"
#include "proxy/header_replay_memo.h"
#include "proxy/pop3_client.h"
#include "proxy/vt_message_data.h"
#include "platform/ui/virtual_string_tree.h"  // handler signatures of the trees
#include "ui/option_controls.h"
#include "proxy/password_check_queue.h"
#include "proxy/pop3_server.h"  // local POP3 server and its event types
#include "proxy/remote_mailbox.h"
#include "proxy/session_deletions.h"
#include "proxy/uidl_listing.h"
#include "web/mailbox_reports.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QFont>
#include <QIcon>
#include <QMainWindow>
#include <QRect>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

struct MailboxOfPath;
class QAction;
class QCheckBox;
class QIODevice;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPainter;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QDialog;
class QSpinBox;
class QSplitter;
class QTimer;
class TFindDialog;
class THelpWindow;
class QTabWidget;
class QToolButton;
class QObject;
class VirtualNode;
class VirtualStringTree;
class Transport;
class THttpServer;
class TMyHttpConnection;
class WorkgroupHost;
class WorkgroupServer;
struct ParsedLogin;
struct ClientCustomData;
struct HostWindowState;
struct RuleListKind;

// Private window messages of the main window, kept as numbers for the logs.
constexpr int WM_POLL_CLIENT_DONE = 4280;
constexpr int WM_PRESS_KEY = 4281;

// Log panes.
constexpr int LogServer = 0;
constexpr int LogClient = 1;

// A log pane follows its new lines while its view is at the end, whether
// the pane is shown or not.
void FollowNewLinesAtTheEnd(QPlainTextEdit* pane);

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
    // Whether a line of that level would show in the pane: callers build
    // costly lines only then.
    bool LogShows(int pane, int level) const;
    void ShowStatus(const QByteArray& text, VirtualNode* row, int panel);
    // Puts the activity panel's latest text on screen (see ShowStatus).
    void ShowWaitingActivityText();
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
    // The status bar's word on the servers: the local server's from a failed
    // start until it listens, under it the same of the workgroup server.
    QLabel* StatusServerState = nullptr;
    QString LocalServerStateText;
    QString HttpServerStateText;
    // Puts the two texts into StatusServerState, shown while either is set.
    void ShowServerState();
    // Why the local server's last start could not listen (the terminal's
    // ready line names it); empty once it listens.
    QByteArray ServerNotListeningWhy;

    // --- Single instance ---
    // Called by the status timer when a second start signalled us.
    void BringToFront();

    // === Message list: handlers (each concern keeps to its own section) ===
    // Columns, tree settings, images, menus and handler bindings of the
    // message list (and the parts of the cache view it shares); run once
    // right after the controls are built.
    void SetupMessageList();
    void VirtualTreeMessagesGetText(VirtualStringTree* sender, VirtualNode* node, int column,
                                    VTTextType textType, QString& cellText);
    void VirtualTreeMessagesBeforeItemErase(VirtualStringTree* sender, QPainter* targetCanvas,
                                            VirtualNode* node, const QRect& itemRect, QColor& itemColor,
                                            VTItemEraseAction& eraseAction);
    void VirtualTreeMessagesPaintText(VirtualStringTree* sender, QFont& font, QColor& fontColor,
                                      VirtualNode* node, int column, VTTextType textType);
    void VirtualTreeMessagesGetImageIndex(VirtualStringTree* sender, VirtualNode* node, VTImageKind kind,
                                          int column, bool& ghosted, int& imageIndex);
    // x or y -1: a re-sort that keeps the direction.
    void VirtualTreeCacheHeaderClick(VirtualStringTree* sender, int column, Qt::MouseButton button,
                                     Qt::KeyboardModifiers shift, int x, int y);
    void VirtualTreeCacheCompareNodes(VirtualStringTree* sender, VirtualNode* node1, VirtualNode* node2,
                                      int column, int& result);
    void VirtualTreeMessagesIncrementalSearch(VirtualStringTree* sender, VirtualNode* node,
                                              const QString& searchText, int& result);
    void VirtualTreeMessagesKeyDown(VirtualStringTree* sender, int& key, Qt::KeyboardModifiers shift);
    void VirtualTreeMessagesChecking(VirtualStringTree* sender, VirtualNode* node, VTCheckState& newState,
                                     bool& allowed);
    void VirtualTreeMessagesDblClick(VirtualStringTree* sender);
    void VirtualTreeMessagesColumnResize(VirtualStringTree* sender, int column);
    void VirtualTreeCacheColumnResize(VirtualStringTree* sender, int column);
    void PopupMessagesPopup();
    // Puts the polling's cmPollServer and cmPurgeSpam into PopupMessages.
    void AdoptPollItems();
    // Filter modes: 0 last 24 hours, 1 today, 2 unconfirmed, 3 spam, 4 mail.
    void ApplyMessageViewFilter(VirtualStringTree* tree, int filterMode, int level);
    void ApplyViewFilterToTrees(int filterMode);
    void SelectVisibleChildren(VirtualStringTree* tree, VirtualNode* row);
    void SelectSpamOrMailChildren(VirtualStringTree* tree, VirtualNode* row, bool spam);
    void ApplyFontToViews();
    void cmShowAllClick();
    void cmShowLast24hClick();
    void cmShowTodayClick();
    void cmShowNotConfirmedClick();
    void cmShowAllMessagesClick();
    // sender null: re-apply the current filter without stepping it.
    void ToolCacheClick(QObject* sender);
    void cmSelectAllClick();
    void cmClearSelectionClick();
    // spam = the sender is cmSelectSpam; Shift filters instead of selecting.
    void cmSelectSpamClick(QObject* sender, Qt::KeyboardModifiers shift);
    void cmFontSelectClick();
    // The view controls back to "no filter": ToolCache Tag 0 with its first
    // caption and hint, status panel 1 emptied, the filter items unchecked
    // (all eight, or only the "all" and "24h" ones of both menus).
    void ResetViewFilterControls(bool allFilterItems);
    // Column widths of the settings sections "MessageColumn" (and, once the
    // rules tree exists, "RuleColumn").
    void LoadColumnWidths(const IniFile& ini);
    void SaveColumnWidths(IniFile& ini);
    // The tree of the active page: the message list, the cache view, or null.
    VirtualStringTree* ActiveMessageTree() const;

    // === Local POP3 server: switch, login, mailbox commands, lock: handlers ===
    // Creates Pop3Server1 with its properties and binds its events and the
    // switch controls; run once right after the controls are built.
    void SetupLocalServer();
    // Switch and operating mode.
    std::int32_t ConfiguredServerPort() const;
    void ButtonStartClick();
    void ButtonStopClick();
    void ToolRunClick();
    void CheckBoxInteractiveClick();
    static bool HasNonDigit(const QByteArray& text);
    static void KeepDigitsOnly(QByteArray& text);
    // The default beep.
    void MessageBeep();
    // Events of Pop3Server1.
    void Pop3Server1ClientConnect(TPop3Server* Sender, TPop3Client* Client);
    void Pop3Server1ClientDisconnect(TPop3Server* Sender, TPop3Client* Client);
    void Pop3Server1ServerDebug(TPop3Server* Sender, TPop3Client* Client, TDebugType DebugType,
                                const QByteArray& OptInformation);
    void Pop3Server1Username(TPop3Server* Sender, TPop3Client* Client, const QByteArray& Username,
                             QByteArray& Answer, bool& ShouldClose);
    void Pop3Server1Password(TPop3Server* Sender, TPop3Client* Client, const QByteArray& Password,
                             QByteArray& Answer, bool& ShouldClose);
    void Pop3Server1LockMailbox(TPop3Server* Sender, TPop3Client* Client, bool Lock, QByteArray& Answer,
                                bool& ShouldClose);
    // The login of a session whose password the remote server accepted (now
    // or before): binds the session to its account, made now when it is
    // new, and gives PASS its answer; the multiple-logon check is made here.
    // CheckedAt: the mailbox whose server accepted the password now; empty
    // when it was accepted before.
    void GrantLocalLogin(TPop3Client* Client, const QByteArray& Password, const QByteArray& CheckedAt,
                         QByteArray& Answer, bool& ShouldClose);
    // Asks the account's remote server (at the mailbox's resolved address)
    // about a session's password and answers the deferred PASS; done ends
    // the check in its queue.
    void CheckPasswordWithRemote(const QPointer<TPop3Client>& Client, const ParsedLogin& Login,
                                 const RemoteMailbox& Mailbox, const QByteArray& Password,
                                 const PasswordCheckQueue::Done& Done);
    void Pop3Server1CmdStat(TPop3Server* Sender, TPop3Client* Client, std::int32_t& MsgCount,
                            std::int32_t& MsgBytes);
    void Pop3Server1CmdList(TPop3Server* Sender, TPop3Client* Client, std::int32_t MsgNo,
                            std::int32_t& MsgCount, std::int32_t& MsgBytes);
    void Pop3Server1CmdListDetail(TPop3Server* Sender, TPop3Client* Client, std::int32_t MsgNo,
                                  std::int32_t& MsgBytes);
    void Pop3Server1CmdUIDL(TPop3Server* Sender, TPop3Client* Client, std::int32_t MsgNo, QByteArray& UIDL);
    void Pop3Server1CmdUIDLDetail(TPop3Server* Sender, TPop3Client* Client, std::int32_t MsgNo,
                                  QByteArray& UIDL);
    void Pop3Server1Top(TPop3Server* Sender, TPop3Client* Client, std::int32_t MsgNo, std::int32_t ToLine,
                        QByteArray& Head);
    void Pop3Server1CmdRetr(TPop3Server* Sender, TPop3Client* Client, std::int32_t MsgNo, QByteArray& Msg,
                            QByteArray& Answer);
    void Pop3Server1CmdDele(TPop3Server* Sender, TPop3Client* Client, std::int32_t MsgNo, QByteArray& answer);
    void Pop3Server1CmdQuit(TPop3Server* Sender, TPop3Client* Client, QByteArray& answer);
    // Row lookups over VirtualTreeMessages. A message row is found by its
    // id (the first row with it) at once, through an index of the account
    // row's children that is built again when they change.
    bool FindAccountNodeByClient(const ClientCustomData* account, VirtualNode*& row) const;
    VirtualNode* FindAccountNodeByName(const QByteArray& name) const;
    // The account row of the mailbox a web path names: the row whose
    // account's folders the path names (a row without a live record by its
    // account name).
    VirtualNode* FindAccountNodeByMailbox(const MailboxOfPath& mailbox) const;
    VirtualNode* FindMessageNode(VirtualNode* accountRow, const QByteArray& id) const;
    // The same by the id in the message's file names.
    VirtualNode* FindMessageNodeByFileId(VirtualNode* accountRow, const QByteArray& fileId) const;
    // Code that changes the id of a message row says so here.
    void MessageRowIdsChanged(const VirtualNode* accountRow);
    // Names the files of a message row of the message list by its header
    // file (the message file beside it): the one way to change a row's file
    // id, which the look-ups by file id then follow.
    void SetMessageRowHeader(VirtualNode* node, VTMessageData* row, const QByteArray& headerPath);
    // A new row of the account at the end of the message list, named by it.
    VirtualNode* AddAccountRow(ClientCustomData* account);

    // === Rules: the rules tree, the rules file and the classification: handlers ===
    // Columns, records and handlers of the rules tree and its page, and the
    // rules file commands; run once right after the controls are built.
    void SetupRulesTree();
    void VirtualTreeGetText(VirtualStringTree* sender, VirtualNode* node, int column, VTTextType textType,
                            QString& cellText);
    void VirtualTreeBeforeItemErase(VirtualStringTree* sender, QPainter* targetCanvas, VirtualNode* node,
                                    const QRect& itemRect, QColor& itemColor, VTItemEraseAction& eraseAction);
    // A node's record in the rules file (the node text record).
    void VirtualTreeSaveNode(VirtualStringTree* sender, VirtualNode* node, QIODevice& stream);
    void VirtualTreeLoadNode(VirtualStringTree* sender, VirtualNode* node, QIODevice& stream);
    // The rules file: start-up load, the three commands, the exit save.
    static QString ApplicationTitle();
    // The program's folder and "Default.qzf".
    static QString DefaultRulesPath();
    // The rules file in use (CustomRules, or the default one).
    QString RulesFilePath() const;
    // The window caption: the title, and ":" and the rules file's name when
    // CustomRules is set.
    void ShowRulesCaption();
    // Loads the rules file at start. A file of another format is told once
    // the window is whole (FormCreate), never from inside the constructor:
    // a box there runs the event loop while half the window is missing.
    void LoadRulesAtStart();
    // The warning of the start-up load, when one is due.
    void TellRulesFormatWarning();
    void ButtonLoadRulesClick();
    void ButtonSaveRulesClick();
    void cmImportRulesClick();
    // Writes the tree to the rules file in use when it was changed; false
    // (error holds why) when that failed.
    bool SaveRulesAtExit(QString* error);

    // === Rules editor: the fields beside the rules tree and the tree's editing ===
    // Builds the editor's fields into PanelRuleEditor and binds the rules
    // tree's editing events; run once right after SetupRulesTree.
    void SetupRulesEditor();
    // The user changed the rules (every editing command ends here).
    void RulesChanged();
    // The editor's fields (main_window_rules_editor.cpp).
    void ButtonRuleAddClick();
    void ButtonRuleChangeClick();
    void ButtonRuleDeleteClick();
    void ButtonRuleUpClick();
    void ButtonRuleDownClick();
    void ComboBoxFieldChange();
    void ComboBoxCheckTypeChange();
    void EditValueDropDown();
    void EditValueClick(int index);
    void EditLikelihoodChange();
    void UpDownLikelihoodChanged(int value);
    // The rules tree's editing events (main_window_rules_tree_edit.cpp).
    void VirtualTreeFocusChanged(VirtualStringTree* sender, VirtualNode* node, int column);
    void VirtualTreeChecked(VirtualStringTree* sender, VirtualNode* node);
    void VirtualTreeDblClick(VirtualStringTree* sender);
    void VirtualTreeEditing(VirtualStringTree* sender, VirtualNode* node, int column, bool& allowed);
    void VirtualTreeNewText(VirtualStringTree* sender, VirtualNode* node, int column, const QString& newText);
    void VirtualTreeDragOver(VirtualStringTree* sender, VirtualStringTree* source, Qt::KeyboardModifiers shift,
                             const QPoint& pt, VTDropMode mode, bool& accept);
    void VirtualTreeDragDrop(VirtualStringTree* sender, VirtualStringTree* source, Qt::KeyboardModifiers shift,
                             const QPoint& pt, VTDropMode mode);
    void VirtualTreeKeyDown(VirtualStringTree* sender, int& key, Qt::KeyboardModifiers shift);
    void VirtualTreeIncrementalSearch(VirtualStringTree* sender, VirtualNode* node, const QString& searchText,
                                      int& result);
    void VirtualTreeAfterCellPaint(VirtualStringTree* sender, QPainter* targetCanvas, VirtualNode* node, int column,
                                   const QRect& cellRect);
    // A check type chosen from PopupCheckType, a plug-in from PopupPlugin.
    void cmContainsClick(QAction* item);
    void PopupPluginClick(QAction* item);
    // The Value cell of a plug-in rule: the plug-in's own customisation.
    void CustomizePluginRule(VirtualNode* node);

    // === Black and white lists ===
    // Binds the two list commands of the message list's popup.
    void SetupListCommands();
    // shift: the modifiers when the command started (Shift: only choose the group).
    void cmAddToBlackListClick(Qt::KeyboardModifiers shift);
    void cmAddToWhiteListClick(Qt::KeyboardModifiers shift);
    // The common command of both lists; name is the list's group setting.
    void AddSendersToList(const RuleListKind& list, QByteArray& name, bool assignOnly);
    // The list dialog: the group chosen or made becomes name. True when the
    // senders are to be added now (not in the assign-only mode).
    bool ChooseListGroup(const RuleListKind& list, QByteArray& name, bool assignOnly);
    // Runs a list dialog modally; tests answer it.
    std::function<int(QDialog* dialog)> RunListDialog;

    // === Cache view: refresh, rule estimate, removals; re-classification ===
    // The cache view's own settings, popup, colours and commands; run once
    // after SetupMessageList.
    void SetupCacheView();
    void cmShowAccountsClick();
    // Rebuilds of the cache view since start.
    int CacheViewRefreshCount = 0;
    void cmShowCacheClick();
    void cmWipeOutClick(QAction* sender);
    void cmRemoveMessageClick(QAction* sender);
    // The folder of a folder row (cache view) or an account row (message
    // list), after the question; DeleteCacheItems runs it for such rows.
    void DeleteCacheFolder(QAction* sender, VirtualStringTree* tree, VirtualNode* row);
    void PageControlChange(Qt::KeyboardModifiers shift);
    void PopupCachePopup();
    void VirtualTreeCacheBeforeItemErase(VirtualStringTree* sender, QPainter* targetCanvas, VirtualNode* node,
                                         const QRect& itemRect, QColor& itemColor, VTItemEraseAction& eraseAction);
    void VirtualTreeCachePaintText(VirtualStringTree* sender, QFont& font, QColor& fontColor, VirtualNode* node,
                                   int column, VTTextType textType);
    // Re-classification of the mailbox focused in the cache view.
    void cmDebugClick();
    // Classification of one message by the rules tree (account null: a
    // stored file processed alone); *decision gets the binary decision.
    float ClassifyMessage(const HeaderList& list, ClientCustomData* account, std::uint8_t* decision);
    // === Workgroup HTTP server: preparation, start and stop, report seams ===
    // Creates the server with its handlers; run once at start-up.
    void SetupHttpServer();
    // Starts it on its port; one that cannot listen is shown in the status
    // bar (StatusServerState), why and what to do, until a start listens or
    // a stop.
    void StartHttpServer();
    // Starts it on HttpServerPort when it is enabled and the port is not 0.
    void StartHttpServerWhenEnabled();
    void StopHttpServer();
    // Why its last start could not listen; empty once it listens or stops.
    QByteArray HttpServerNotListeningWhy;
    // The account record of a row of the message list while it is still in
    // the account table; null otherwise.
    ClientCustomData* LiveAccountOfRow(VirtualNode* row) const;

    // === Mailbox reports: runs, commands, the reports list ===
    // Binds the report commands; run once at construction.
    void SetupReports();
    ReportSettings CurrentReportSettings() const;
    // A report run (folder "server/user" or empty for all mailboxes; pending
    // the mailbox's pending message ids or null); the stamp or
    // "HTTP-Server-is-down".
    QByteArray CreateMailboxReports(bool onRequest, const QByteArray& folder, const QList<QByteArray>* pending);
    void cmGenerateReportsClick();
    void cmDeleteReportsClick();
    void cmGenerateHttpUrlClick();
    // The workgroup server options dialog; its values apply on OK.
    void cmHTTPServerOptionsClick();
    // The reports list page of a decoded mailbox path as a whole answer.
    bool BuildReportsListPage(const QByteArray& version, const QByteArray& path, QByteArray* answer);
    // The posted list form: deletes the ticked report pages and answers.
    void DeleteSelectedReports(TMyHttpConnection* connection, const QByteArray& body);
    // A posted report page (query: its name lower-cased; body: decoded):
    // retrieves, wipes out or confirms messages of its mailbox and answers.
    void ProcessReportForm(TMyHttpConnection* connection, const QByteArray& query, const QByteArray& body);
    // A web action holds RemoteOpBusy at most this long.
    static constexpr std::uint32_t kRemoteOpBusyLimitMs = 5 * 60 * 1000;
    std::uint32_t FRemoteOpBusyTick = 0;  // when the web form set it
    std::unique_ptr<MailboxReportsHost> FReportsHost;
    std::unique_ptr<MailboxReports> FMailboxReports;

    // === Polling: scheduler, request chain, intake, retrieval, status timer: handlers ===
    // Wires the poll and status timers, the poll commands and the activity panel.
    void SetupPollHandlers();
    // Poll scheduler.
    void TimerPollRemoteServersTimer();
    void cmPollServerClick();
    void cmPurgeSpamClick();
    void cmPurgeClick();
    bool CheckNetworkIdle(bool quiet);
    // The poll timer as the pause button shows it: off while ToolBreak is
    // down, else running when periodic polling is on, with a fresh countdown
    // over the poll period as it is now.
    void ArmPollTimerAsShown();
    // The end of a poll pass: the walk over the accounts is over (or stopped
    // with the timer); the status timer reports it once the network rests.
    void EndPollPass();
    // The poll timer's longest interval during a pass (a confirmation's poll).
    static constexpr int kLongestPassTickMs = 200;
    // A pass has started its walk over the accounts and not yet ended it.
    bool PollWalkUnderWay() const;
    // Clean-up of a finished poll client (the queued WM_POLL_CLIENT_DONE).
    void PostPollClientDone(TCustomPop3Cli* client);
    void PollClientDone(TCustomPop3Cli* client);
    // A pass is over when the work of its last session is: the walk goes on
    // (or ends) and the pass is reported right then, not on the next ticks
    // of the poll and status timers, so nothing sees the network busy after
    // the work ended.
    void SettlePollPass();
    // The end of a poll pass once the network is idle: the summary, the
    // flags of the pass cleared, the countdown re-armed.
    void ReportPollPass();
    // The busy state as it is now, and what shows it: the activity panel,
    // the tray icon, and the commands and rule editing allowed only while
    // idle. True when busy.
    bool ShowNetworkState();
    // While poll sessions run, the message list shows their rows a few
    // times a second instead of at every change (a user who watches a
    // thousand new messages arrive must not slow them down); when the last
    // session is over it is brought up to date at once.
    void FollowPollSessionsInList();
    static constexpr int kPollListRefreshMs = 250;
    QByteArray FActivityText;  // the activity panel's text while it waits
    bool FActivityTextWaits = false;
    // While polls run, a burst of log lines (more than kLogBurstLines within
    // kLogFlushMs) waits, per pane, and reaches its pane in one piece when
    // that time is over, and when the last poll is over: a line appended at
    // a time held the window for seconds under a long listing at log levels
    // 1 and 2. Lines the pane would drop at once are not kept.
    struct WaitingLogLines {
        QStringList lines;
        qint64 written = 0;  // lines written meanwhile, those not kept too
    };
    WaitingLogLines FLogWaiting[2];
    QTimer* FLogFlushTimer = nullptr;
    static constexpr int kLogBurstLines = 100;
    static constexpr int kLogFlushMs = 50;
    static constexpr int kLogLinesPerFlush = 1000;
    int FLogBurstLines = 0;
    void ShowWaitingLogLines();
    void ShowWaitingLogLines(int pane, int most);
    void AppendLogLines(QPlainTextEdit* edit, const QStringList& lines, qint64 written);
    // Request chain and the other events of every poll client.
    void Pop3Cli1RequestDone(TCustomPop3Cli* Sender, TPop3Request RqType, quint16 Error);
    void Pop3Cli1ListBegin(TCustomPop3Cli* Sender);
    void Pop3Cli1ListLine(TCustomPop3Cli* Sender);
    void Pop3Cli1ListEnd(TCustomPop3Cli* Sender);
    void Pop3Cli1UidlBegin(TCustomPop3Cli* Sender);
    void Pop3Cli1UidlLine(TCustomPop3Cli* Sender);
    void Pop3Cli1UidlEnd(TCustomPop3Cli* Sender);
    void Pop3Cli1SessionConnected(TCustomPop3Cli* Sender, quint16 ErrCode);
    void Pop3Cli1SessionClosed(TCustomPop3Cli* Sender, quint16 ErrCode);
    void Pop3Cli1StateChange(TCustomPop3Cli* Sender);
    void Pop3Cli1Display(TCustomPop3Cli* Sender, const QByteArray& Msg);
    void Pop3Cli1Response(TCustomPop3Cli* Sender, const QByteArray& Msg);
    // The same bookkeeping for the ad hoc client and its job's account.
    void Pop3Cli2Response(TCustomPop3Cli* Sender, const QByteArray& Msg);
    // A walk step's message by its UIDL: cached under the id its chain names
    // now, new here, or to be told by its header first.
    enum class UidlStep { Fetch, Cached, Checking };
    UidlStep ProcessUidlList(TCustomPop3Cli* client);
    // The header file of the message in hand (account's FilePath) is the
    // server's message's: the intake of the stored file, then the retrieval
    // decision.
    void TakeCachedHeader(TCustomPop3Cli* client, ClientCustomData* account, const HeaderFileStamp* stamp);
    void DecideCachedMessage(TCustomPop3Cli* client, ClientCustomData* account);
    // A TOP n 0 whose header tells which message the number names.
    void StartHeaderCheck(TCustomPop3Cli* client, ClientCustomData* account, HeaderCheck::Purpose purpose);
    // Its answer: the cached message of the UIDL's chain it is (then kept,
    // or deleted when the check came before a DELE), else a new message
    // under the chain's next id, fetched.
    void ResolveCheckedMessage(TCustomPop3Cli* client, ClientCustomData* account);
    // A UIDL the pass's listing gives to more than one message: each is a
    // message of its own, in the files of a link of the UIDL's chain that no
    // other message of the pass took; its header tells which (of messages
    // with one header, the listing's order does), else it is new.
    bool UidlRepeatedInPass(const TCustomPop3Cli* client, const QByteArray& uidl) const;
    UidlStep TakeRepeatedUidlLink(TCustomPop3Cli* client, ClientCustomData* account);
    void ResolveRepeatedUidlCheck(TCustomPop3Cli* client, ClientCustomData* account, const HeaderCheck& check);
    // Once the server confirmed a session's deletions: the chains of its
    // repeated UIDLs go on past the links whose messages left the server.
    void PassDeletedRepeatedLinks(TCustomPop3Cli* client, ClientCustomData* account);
    // The header file of a message new here (account's FilePath) and its TOP.
    void OpenNewHeaderFile(TCustomPop3Cli* client, ClientCustomData* account);
    void FetchHeader(TCustomPop3Cli* client, ClientCustomData* account);
    // The number of the message after the one in hand when the walk will
    // fetch its header too (new here, by the same look at the cache the
    // walk takes), else 0.
    qint32 NextMessageToFetch(TCustomPop3Cli* client, ClientCustomData* account);
    static VirtualNode* NthChild(VirtualStringTree* tree, VirtualNode* row, int index);
    // Message intake (Sender null: a stored file processed without an account).
    void Pop3Cli1MessageBegin(TCustomPop3Cli* Sender);
    void Pop3Cli1MessageLine(TCustomPop3Cli* Sender);
    void Pop3Cli1MessageEnd(TCustomPop3Cli* Sender);
    // The row of the message a poll session is at; a session always has one
    // while it walks its messages, so a missing one ends the session.
    VTMessageData* PolledRow(const ClientCustomData* account);
    // Retrieval decision and remote retention.
    void DecideRetrieval(TCustomPop3Cli* client, ClientCustomData* account);
    // True when it sent a request for the message (the header check before
    // its DELE) or the session ended; false when the message stays.
    bool ApplyRemoteRetention(TCustomPop3Cli* client);
    // The SafeMode question, then DELE; the same result as above.
    bool DeleteMessage(TCustomPop3Cli* client);
    // A session's QUIT was answered +OK: its DELEs took effect, and the
    // header files and rows of their messages are marked (or, wiping out,
    // the rows and their files removed, as the forget command does).
    void CommitSessionDeletions(ClientCustomData* account, SessionDeletions& deletions, bool wipeOut);
    void NextMessageOrQuit(TCustomPop3Cli* client, std::int32_t size);
    void LogOut(TCustomPop3Cli* client, ClientCustomData* account);
    void KeepServerListing(TCustomPop3Cli* client, ClientCustomData* account);
    // A walk that would go as the last steady one did is not walked: its
    // rows and counts are taken from it and the session logs out (true).
    bool TakeSteadyWalk(TCustomPop3Cli* client, ClientCustomData* account);
    void BeginSteadyWalkTrack(TCustomPop3Cli* client, ClientCustomData* account);
    void BreakSteadyWalkTrack(TCustomPop3Cli* client);
    // A message of the walk falls due for deletion at this time.
    void NoteSteadyWalkDue(TCustomPop3Cli* client, double days);
    // The walk reached its end: what it left, when it stayed steady.
    void EndSteadyWalkTrack(TCustomPop3Cli* client, ClientCustomData* account);
    // The QUIT was answered: the walk is kept for the next session (before
    // the memo's end of pass).
    void KeepSteadyWalk(TCustomPop3Cli* client, ClientCustomData* account);
    QByteArray SteadyWalkSettings(TCustomPop3Cli* client, const ClientCustomData* account);
    SteadyWalkInputs SteadyWalkInputsNow(TCustomPop3Cli* client, const ClientCustomData* account);
    bool SteadyWalkPossible() const;
    SteadyWalkCounts PassCountsNow() const;
    // A step of the walk begins or ends: what it adds to the pass's counts
    // is the walk's own.
    void SteadyWalkStep(TCustomPop3Cli* client, bool begins);
    // The walk over a session's messages, one at a time in number order:
    // each step decides one message (with a request, or from the cache).
    // Steps from the cache run in slices that give the event loop its turn.
    void ContinuePollWalk(TCustomPop3Cli* client);
    void RunPollWalk(TCustomPop3Cli* client);
    void PollWalkStep(TCustomPop3Cli* client);
    // A step of the chain failed: the session ends at once with QUIT (or is
    // freed when its connection or its QUIT is done already).
    void StopPollChain(TCustomPop3Cli* client, ClientCustomData* account, const std::exception& e,
                       bool quitCompleted);
    // A poll gives the header's stamp it has just taken.
    void ReprocessMessageFile(TCustomPop3Cli* client, const QByteArray& path,
                              const HeaderFileStamp* stamped = nullptr);
    // The end of a message's intake on its row and account: the verdict,
    // the check box, the counts, a confirmed spam's message file.
    void SettleMessageRow(VirtualStringTree* tree, VirtualNode* node, VTMessageData* row, ClientCustomData* account,
                          float likelihood, std::uint8_t decision, bool userDecided,
                          std::int32_t storedUserDecision, bool buildingProperties);
    // The rules and every setting that judges a header, as one number; the
    // rules' part is taken again after ForgetVerdictInputs.
    std::uint64_t VerdictInputs();
    void ForgetVerdictInputs() { FRulesFingerprintValid = false; }
    // The cached message's files as the pass found them, read once: its
    // header's attributes (from the memo while the file is unchanged) and
    // whether its message file is there.
    void NotePolledCacheFiles(ClientCustomData* account, const HeaderFileStamp& stamp);
    static const PolledCacheFiles* PolledCacheFilesOf(const ClientCustomData* account, const QByteArray& headerPath);
    // The state the cache files give (attributes, message file there), also
    // added to the account's message row.
    MessageState SyncMessageState(const QByteArray& headerPath, ClientCustomData* account);
    // Status timer.
    void TimerNetworkActivityTimer();
    void StatusBarDrawPanel(QPainter* painter, const QRect& rect);
    void InstallStatusPanelPainter();

    // === Commands on messages: confirm, ad hoc jobs, preview, forget, break and pause ===
    // Creates the ad hoc client and binds the commands to their menu items
    // and tool buttons; run once at construction.
    void SetupMessageCommands();
    // Confirmation. Sender null: the web form's call for FWebConfirmNode's
    // account (the rows of other accounts are hidden and left alone).
    void cmConfirmSpamClick(QObject* Sender);
    // The network as it is now (FNetworkBusy is set from it): a poll,
    // download, ad hoc job or mail client at work, or a pass between two of
    // its sessions.
    bool NetworkBusyNow();
    // Ad hoc jobs over Pop3Cli2: the Sender's data is the operation (1
    // retrieve or preview, 2 delete); the rows are the list's selection, or
    // its focused row.
    void cmRetrieveClick(QAction* Sender);
    void cmDeleteClick(QAction* Sender);
    void cmPreviewClick();
    // True while an ad hoc job runs (also before its connection stands).
    bool AdHocSessionActive() const;
    void Pop3Cli2RequestDone(TCustomPop3Cli* Sender, TPop3Request RqType, quint16 Error);
    void Pop3Cli2SessionConnected(TCustomPop3Cli* Sender, quint16 ErrCode);
    void Pop3Cli2SessionClosed(TCustomPop3Cli* Sender, quint16 ErrCode);
    void Pop3Cli2Display(TCustomPop3Cli* Sender, const QByteArray& Msg);
    void Pop3Cli2MessageLine(TCustomPop3Cli* Sender);
    void Pop3Cli2UidlLine(TCustomPop3Cli* Sender);
    // Looks the job's message up in the listing and starts its request;
    // false when it is not there (the caller goes on with the next row).
    bool AdHocProcessUidl(TCustomPop3Cli* client, VTMessageData* job);
    void AdHocNextMessage(TCustomPop3Cli* client);
    // The header check's answer: DELE when the server's header is the
    // cached one's; false when the message stays.
    bool AdHocDeleteCheckedMessage(TCustomPop3Cli* client, bool same);
    // The cache file of the job's message with this prefix.
    QByteArray AdHocFile(const char* prefix) const;
    // Copies of the rows a command acts on: the selection in its order, or
    // the focused row.
    QList<VTMessageData> AdHocSelection() const;
    // Starts the ad hoc job over the rows (the first row's account), unless
    // the network is busy or that account cannot be served now.
    void StartAdHocJob(int operation, QList<VTMessageData> rows);
    // The remote deletion of the rows, after its question.
    void DeleteOnRemoteServer(QAction* Sender, QList<VTMessageData> rows);
    // Ends the job: the account free again, the modes cleared.
    void EndAdHocJob(ClientCustomData* account);
    void DiscardAdHocFile();
    QByteArray AdHocHostLine(const QByteArray& text) const;
    // Shows a message (from the cache) or the preview file of an ad hoc
    // preview in a page of its own behind the fixed pages.
    void ShowMessagePreview(VirtualNode* accountRow, const QByteArray& uidl, bool fromCache);
    // The preview pages, in page order.
    QList<QWidget*> PreviewPages() const;
    // Forget messages and accounts; the spam abuse template.
    void cmForgetClick();
    void cmForgetAccountClick();
    void cmSpamAbuseClick();
    // Removes the cache files of a message row (both with cmWipeOut, only the
    // message file otherwise) and, with cmWipeOut, the row.
    void DeleteCacheItems(QAction* Sender, VirtualStringTree* tree, VirtualNode* row);
    // Break and pause.
    void ToolBreakMouseDown();
    void ToolBreakClick(QObject* Sender);

    // === Commands on messages: members ===
    QAction* cmConfirm = nullptr;  // main menu twin of cmConfirmSpam (Ctrl+Y)
    TPop3Cli* Pop3Cli2 = nullptr;  // the ad hoc client
    // The row in hand (a copy) and the account whose mailbox the session
    // serves; rows of other accounts are skipped.
    std::unique_ptr<VTMessageData> AdHocJob;
    ClientCustomData* FAdHocAccount = nullptr;
    QList<VTMessageData> FAdHocNodes;  // copies of the rows still to handle
    // The modes of the job that runs (AdHocPreview and AdHocRemoveFromCache
    // are those of the next job, taken when it starts).
    bool FAdHocJobPreview = false;
    bool FAdHocJobRemovesFromCache = false;
    QList<ListedUidl> FAdHocUidlList;  // the session's UIDL listing, in order
    QList<ListedSize> FAdHocListSizes;  // and its LIST listing
    QByteArray FAdHocFolder;
    QByteArray FAdHocFileName;
    std::unique_ptr<DownloadFile> FAdHocFile;
    HeaderCheck FAdHocCheck;          // the header of the reply in hand against the row's
    SessionDeletions FAdHocDeletions;  // the job's DELEs the server took
    std::shared_ptr<QPointer<Transport>> FAdHocTransport;
    // The account row whose mailbox a web form confirms.
    VirtualNode* FWebConfirmNode = nullptr;

    // === Plug-ins: the host objects' view of the window, the extensions list ===
    // Gives the host objects the window's state and logs what the plug-in
    // loader refused; run once at construction.
    void SetupPluginHost();
    void cmShowPluginsClick();
    QAction* cmShowPlugins = nullptr;
    std::unique_ptr<HostWindowState> FHostWindowState;

    // === Desktop: autostart and the mail client integration ===
    // Binds the autostart item and adds the integration command; run once
    // at construction.
    void SetupDesktop();
    // The autostart item's check mark from the entry as read back.
    void ShowAutostartState();
    void cmAutoStartClick();
    void cmMailClientIntegrationClick();
    QAction* cmMailClientIntegration = nullptr;

    // === Log panes: their popup (clear, auto-shrink, save, find) and focus colours ===
    // Builds PopupLog and binds both panes; run once at construction.
    void SetupLogPanes();
    void RichEditDebugContextPopup(QPlainTextEdit* pane, const QPoint& pos);
    void PopupLogPopup();
    void cmClearClick();
    // The file the pane in PopupLog's Tag was written to; empty when none was.
    QString cmSaveLogClick();
    void cmFindClick();
    QWidget* TabSheetLog = nullptr;  // "Activity Log"
    QSplitter* SplitterDebug = nullptr;
    QMenu* PopupLog = nullptr;
    QPlainTextEdit* PopupLogTag = nullptr;  // the pane the popup's commands act on
    QAction* cmClear = nullptr;
    QAction* cmSaveLog = nullptr;
    QAction* cmFind = nullptr;

    // === Find: the one find dialog over a text pane or the cached files ===
    void SetupFindDialog();
    // Points the find dialog at a pane (null: nothing) and opens it.
    void OpenFindDialog(QPlainTextEdit* pane);
    void FindDialogFind();
    void FindDialogClose();
    void cmFindInCacheClick();
    // Shows only the cache view's message rows whose file holds the find text.
    void SearchCache();
    TFindDialog* FindDialog = nullptr;

    // === Preview pages: their popup (close, close all, HTML as plain text, find) ===
    void SetupPreviewCommands();
    void PopupClosePreviewPopup();
    void cmClosePreviewClick();
    void cmClosePreviewAllClick();
    void cmHtml2TextClick();
    void cmContextSearchClick();
    // The text pane of the active page when it is a preview page.
    QPlainTextEdit* ActivePreviewPane() const;
    // The pages in the order the user turned to them, so that closing a
    // preview returns to the page the user came from.
    void NotePageTurn();
    QWidget* PageBefore(const QSet<QWidget*>& closing) const;
    QList<QPointer<QWidget>> FPageHistory;
    QMenu* PopupClosePreview = nullptr;
    QAction* cmClosePreview = nullptr;
    QAction* cmClosePreviewAll = nullptr;
    QAction* cmHtml2Text = nullptr;
    QAction* cmContextSearch = nullptr;

    // === Help: About, acknowledgements and the help pages ===
    void SetupHelpMenu();
    void cmAboutClick();
    void cmAcknowledgementClick();
    void cmStartClick();
    void cmContentsClick();
    // Shows a help page of the program folder's Html folder in the help
    // window (which names a missing page); the window is made once.
    void ShowHelpPage(const QString& path);
    THelpWindow* HelpWindow = nullptr;
    QAction* cmAbout = nullptr;
    QAction* cmAcknowledgement = nullptr;
    QAction* cmStart = nullptr;
    QAction* cmContents = nullptr;

    // === Properties: message properties with the trace, statistics ===
    void SetupPropertiesCommands();
    void cmPropertiesClick();
    void cmStatisticsClick();
    // The properties of the tree's focused row, or its total statistics
    // without one.
    void ShowProperties(VirtualStringTree* tree);
    // The message list or the cache view when it has the window's focus.
    VirtualStringTree* FocusedTree() const;
    QAction* cmStatistics = nullptr;

    // === Options: the general and advanced options dialogs ===
    // Adds the two dialog commands to the Options menu; run once at construction.
    void SetupOptionCommands();
    void cmOptionsClick();
    void cmAdvancedOptionsClick();
    QAction* cmOptions = nullptr;
    QAction* cmAdvancedOptions = nullptr;
    // The Setup page's option controls and their shared handlers.
    OptionControls FOptionControls;

    // === Desktop: notification area, hints, exit and forwarding commands ===
    // The tray icon and menu, the gauge text, the exit and forwarding
    // commands; run once at construction.
    void SetupTray();
    // The application-wide hint handling; run at form creation.
    void InstallApplicationHandlers();
    // The hint to show for a widget: a text pane's selection, decoded, or its own hint.
    QString ApplicationShowHint(QWidget* widget) const;
    QString GaugeText() const;
    void AddTrayIcon(const char* icon, const QByteArray& tip);
    void ModifyTrayIcon(const char* icon, const QByteArray& tip);
    bool RemoveTrayIcon();
    void ApplicationMinimize();
    // Shows the window again in the state it had before the notification area.
    void RestoreFromTray();
    void TrayIconActivated(int reason);
    void BuildTrayMenu();
    void TrayMenuCommand(int id);
    void cmExitClick();
    void cmRunClick();
    void cmPollClick();
    void cmShowHintsClick();
    // Whether the desktop has a notification area (tests replace it).
    std::function<bool()> TrayAvailable;
    class QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* TrayMenu = nullptr;
    bool TrayIconShown = false;
    bool FNoTrayLogged = false;
    bool FGoingToTray = false;
    QAction* cmPoll = nullptr;
    QToolButton* ToolExit = nullptr;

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
    // A pass takes at most this many messages of one account's listing, so
    // that the rows a server can make the program keep stay bounded (some
    // 35 MB); later passes reach the rest as the server's messages are
    // deleted. Tests lower it.
    static constexpr int kMaxPollMessages = 100000;
    int FMaxPollMessages = kMaxPollMessages;
    // Messages the pass takes from the account's listing: its rows.
    int ListedMessages(const ClientCustomData* account) const;
    QList<QByteArray> FTraceLines;
    QByteArray FUserFont;  // the font setting as last applied
    bool FServerRunning = false;
    bool FStartHidden = false;

    // === Message list: members ===
    QList<QIcon> ImageListIcons;            // row images 0..9 (proxy/message_row.h)
    QMenu* PopupMessages = nullptr;
    QMenu* PopupShowHow = nullptr;          // the menu of ToolCache
    QMenu* MenuService = nullptr;           // main menu "Service"
    VirtualStringTree* PopupMessagesTag = nullptr;  // the tree the popup was opened for
    QFont FontDialogFont;                   // the user font of the views
    int FontDialogColor = 0;                // its colour as stored (BGR)
    // Runs the font dialog on the font; true on OK. Tests answer it.
    std::function<bool(QFont& font)> RunFontDialog;
    // Main menu "View" and the ToolCache menu: the four filters.
    QAction* cmViewShowAll = nullptr;
    QAction* cmViewShowLast24h = nullptr;
    QAction* cmViewShowToday = nullptr;
    QAction* cmViewShowNotConfirmed = nullptr;
    QAction* cmShowAll = nullptr;
    QAction* cmShowLast24h = nullptr;
    QAction* cmShowToday = nullptr;
    QAction* cmShowNotConfirmed = nullptr;
    QAction* cmSelectAll = nullptr;
    QAction* cmClearSelection = nullptr;
    QAction* cmSelectSpam = nullptr;
    QAction* cmSelectMail = nullptr;
    QAction* cmFontSelect = nullptr;
    // Items of PopupMessages; the commands of later concerns connect to
    // them (their Tag is QAction::data()). cmGenerateHttpUrl is shared with
    // the File menu; the polling's cmPollServer and cmPurgeSpam join the
    // popup when it first opens. ToolCache keeps its filter (0 none,
    // 1 unconfirmed, 2 today, 3 last 24h, 4 all) in its property "Tag".
    QAction* cmProperties = nullptr;
    QAction* cmShowAllMessages = nullptr;
    QAction* cmConfirmSpam = nullptr;
    QAction* cmRetrieve = nullptr;
    QAction* cmPreview = nullptr;
    QAction* cmDelete = nullptr;
    QAction* cmWipeOut = nullptr;
    QAction* cmRemoveMessage = nullptr;
    QAction* cmSpamAbuse = nullptr;
    QAction* cmAddToBlackList = nullptr;
    QAction* cmAddToWhiteList = nullptr;
    QAction* cmForget = nullptr;
    QAction* cmForgetAccount = nullptr;

    // Message rows by id and by file id (positions among the account row's
    // children), per account row, as of its children's stamp.
    struct MessageRowIndex {
        std::uint64_t stamp = 0;
        QHash<QByteArray, int> byId;
        QHash<QByteArray, int> byFileId;
    };
    mutable QHash<const VirtualNode*, MessageRowIndex> FMessageRowIndexes;
    const MessageRowIndex& MessageRows(const VirtualNode* accountRow) const;

    // === Rules: members ===
    QWidget* TabSheetRules = nullptr;      // "Filtering Rules"
    VirtualStringTree* VirtualTree = nullptr;
    QAction* cmLoadRules = nullptr;
    QAction* cmSaveRules = nullptr;
    QAction* cmImportRules = nullptr;
    // The rules node whose firing the classification reports, and whether
    // it fired on the last message; the kind of that rule and the counts of
    // the cache view's rule estimate. The target is set only while the
    // cache view is being refreshed.
    VirtualNode* RuleEstimateTarget = nullptr;
    bool RuleEstimateHit = false;
    std::uint8_t RuleEstimateKind = 0;
    int RuleEstimateFiredCount = 0;
    int RuleEstimateAgreedCount = 0;

    // === Rules editor: members ===
    QWidget* PanelRuleEditor = nullptr;
    QComboBox* ComboBoxField = nullptr;
    QComboBox* ComboBoxCheckType = nullptr;
    QComboBox* EditValue = nullptr;
    QRadioButton* RadioButtonSpam = nullptr;
    QRadioButton* RadioButtonMail = nullptr;
    QLineEdit* EditLikelihood = nullptr;
    QScrollBar* UpDownLikelihood = nullptr;
    QPushButton* ButtonRuleAdd = nullptr;
    QPushButton* ButtonRuleDelete = nullptr;
    QPushButton* ButtonRuleUp = nullptr;
    QPushButton* ButtonRuleChange = nullptr;
    QPushButton* ButtonRuleDown = nullptr;
    QLabel* LabelRulesHelp = nullptr;
    QMenu* PopupCheckType = nullptr;
    QMenu* PopupPlugin = nullptr;
    QAction* cmCheckTypes[10] = {};    // cmContains .. cmLessThan
    // The last accepted likelihood, and the value drop-down's saved text and caret.
    int LastLikelihood = 0;
    QString EditValueSavedText;
    int EditValueSavedCaret = 0;
    VirtualNode* PopupNode = nullptr;  // the node PopupCheckType or PopupPlugin was opened for

    // === Cache view: members ===
    QMenu* PopupCache = nullptr;
    VirtualStringTree* PopupCacheTag = nullptr;
    QAction* cmProperties2 = nullptr;
    QAction* cmShowAccounts = nullptr;
    QAction* cmFindInCache = nullptr;
    QAction* cmWipeOut2 = nullptr;
    QAction* cmRemoveMessage2 = nullptr;
    QAction* cmSpamAbuse2 = nullptr;
    QAction* cmShowCache = nullptr;
    // A load that failed part-way left the tree holding what was read; the
    // exit save must not write that over the file unless the rules were
    // changed afterwards (the tree's rules differ from what the load left).
    bool FRulesLoadIncomplete = false;
    QByteArray FRulesAfterFailedLoad;
    // The start-up load found a file of another format: told after the start.
    bool FRulesFormatWarningDue = false;

    // === Local POP3 server: members ===
    TPop3Server* Pop3Server1 = nullptr;
    int FBeepCount = 0;  // default beeps sounded so far (tests read it)
    // A login waits at most this long for a busy mailbox, then hears "busy".
    static constexpr std::uint32_t kMailboxWaitLimitMs = 120000;
    // Remote checks of local logins' passwords, one at a time per account
    // and paced after a refusal.
    PasswordCheckQueue* FPasswordChecks = nullptr;

    // === Workgroup HTTP server: members ===
    WorkgroupServer* Workgroup = nullptr;
    THttpServer* HttpServer = nullptr;  // the component, owned by Workgroup
    std::unique_ptr<WorkgroupHost> FWorkgroupHost;

    // === Polling: members ===
    QAction* cmPollServer = nullptr;
    QAction* cmPurgeSpam = nullptr;
    QAction* cmPurge = nullptr;
    QLabel* LabelTimer = nullptr;
    std::uint32_t PollCountdownStart = 0;  // 0 = no countdown
    bool PollPausedSaved = false;
    std::uint32_t LastReportTick = 0;
    // Silence after which a poll or mail-client session is aborted.
    static constexpr std::uint32_t kSessionSilenceLimitMs = 180000;
    // Intake state of a stored file processed without an account.
    const QByteArray* FReplayLine = nullptr;
    QByteArray FHeaderFieldName;
    std::uint16_t FHeaderCharset = 0xFFFF;
    bool FHeaderDecoded = false;
    bool FBodyStarted = false;
    bool FOwnHeaderInBody = false;
    HeaderList FHeaderList;
    // What the last intake of a polled header gave (a stored header's replay
    // keeps it for the next pass).
    std::optional<HeaderReplayOutcome> FIntakeOutcome;
    // The classification asked a plug-in other than the shipped Subject
    // checks: its answer is the plug-in's own (its settings, what it
    // learnt), so the outcome is not kept.
    bool FPluginAsked = false;
    std::uint64_t FRulesFingerprint = 0;
    bool FRulesFingerprintValid = false;
    VirtualNode* FReclassifyNode = nullptr;
    VirtualStringTree* FReclassifyTree = nullptr;
    // Status timer.
    int StatusTickCount = 0;
    ActiveColorState ActiveColors;
    QRect FStatusPanelRect;
    int TrayIconPhase = 0;
    int TrayIconAnimated = 0;
    std::uint16_t LogDay = 0;
    // The transport of each poll client, for the address its host resolved to.
    QHash<QObject*, std::shared_ptr<QPointer<Transport>>> FPollTransports;
    // The file ids of the messages each poll client has met in its session.
    QHash<QObject*, OrderedNameTable<bool>> FPollFileIds;
    // What LIST and the whole UIDL listing said in each poll client's
    // session: a DELE goes out only where they agree with the cached header.
    struct PollListings {
        QList<ListedSize> sizes;
        QList<ListedUidl> uidls;
        bool uidlsListed = false;  // the whole UIDL listing is in
        UidlIndex index;           // of both, once the UIDL listing is in
        SessionDeletions deletions;  // DELEs the server took, waiting for QUIT
        // The walk over the messages: the next message is due, the walk's
        // loop runs, the timer that goes on with it after a pause.
        bool stepDue = false;
        bool walking = false;
        QPointer<QTimer> resume;
        // The account's last steady walk, taken at the start of the session
        // (a session that does not end the same way leaves none); this
        // walk, watched while it stays steady; and what it left, kept for
        // the next session once the QUIT is answered.
        std::optional<SteadyWalk> last;
        std::optional<SteadyWalkTrack> track;
        std::optional<SteadyWalk> walked;
    };
    QHash<QObject*, PollListings> FPollListings;
    // The cache files the walk looks at, kept while their folder reports no
    // change.
    WatchedFolderStamps FCacheStamps;
    // Lines written to the log panes so far.
    std::uint64_t FLogLinesWritten = 0;
    // Walks taken from the last steady one (for the tests).
    std::uint64_t FSteadyWalksTaken = 0;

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
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void StatusTimerTick();

    bool closing_ = false;
    bool settingsWriteReported_ = false;
    bool rulesWriteReported_ = false;
};

// The one main window, set while the message loop runs.
extern TPOP3ServerFilterForm* POP3ServerFilterForm;
