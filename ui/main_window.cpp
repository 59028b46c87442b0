#include "ui/main_window.h"

#include "classify/host_objects.h"
#include "proxy/download_file.h"
#include "proxy/log_shrink.h"
#include "platform/program_paths.h"
#include "platform/single_instance.h"
#include "platform/ui/latch_tool_button.h"
#include "platform/ui/message_box.h"
#include "platform/ui/push_toggle_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/vt_message_data.h"
#include "proxy/program_globals.h"
#include "ui/startup.h"
#include "ui/option_controls.h"
#include "ui/window_placement.h"
#include "web/workgroup_server.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

TPOP3ServerFilterForm* POP3ServerFilterForm = nullptr;

namespace {
const char* const kLogLevels[] = {"Applicational", "Intermediate", "System"};

template <class Button = QToolButton>
Button* makeToolButton(QToolBar* bar, const char* name, const QString& text)
{
    auto* b = new Button(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(text);
    bar->addWidget(b);
    return b;
}

QAction* makeAction(QMenu* menu, const char* name, const QString& text, bool checkable = false)
{
    QAction* a = menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(checkable);
    return a;
}

template <class W>
W* named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}
} // namespace

void TPOP3ServerFilterForm::BuildControls()
{
    setObjectName(QStringLiteral("POP3ServerFilterForm"));
    resize(900, 600);

    // Menus.
    QMenu* file = menuBar()->addMenu(tr("&File"));
    cmRun = makeAction(file, "cmRun", tr("&Run local server"), true);
    cmBreakOps = makeAction(file, "cmBreakOps", tr("&Break"));
    file->addSeparator();
    // === Rules: the rules file commands (bound in SetupRulesTree) ===
    cmLoadRules = makeAction(file, "cmLoadRules", tr("Load rules..."));
    cmSaveRules = makeAction(file, "cmSaveRules", tr("Save rules..."));
    cmImportRules = makeAction(file, "cmImportRules", tr("Append rules..."));
    SeparatorBeforeGenerate = file->addSeparator();
    SeparatorBeforeGenerate->setObjectName(QStringLiteral("SeparatorBeforeGenerate"));
    cmGenerateReports = makeAction(file, "cmGenerateReports", tr("Generate reports"));
    cmDeleteReports = makeAction(file, "cmDeleteReports", tr("Delete reports"));
    cmHTTPServerOptions = makeAction(file, "cmHTTPServerOptions", tr("Workgroup server options..."));
    cmHTTPServerOptions->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    cmGenerateHttpUrl = makeAction(file, "cmGenerateHttpUrl", tr("Generate URL for accessing account from browser"));
    for (QAction* a : {SeparatorBeforeGenerate, cmGenerateReports, cmDeleteReports,
                       cmHTTPServerOptions, cmGenerateHttpUrl})
        a->setVisible(false);
    file->addSeparator();
    cmExit = makeAction(file, "cmExit", tr("E&xit"));
    connect(cmExit, &QAction::triggered, this, &QWidget::close);

    MenuView = named(menuBar()->addMenu(tr("&View")), "View");
    QMenu* options = menuBar()->addMenu(tr("&Options"));
    cmAutoShrinkLog = makeAction(options, "cmAutoShrinkLog", tr("Auto-shrink &logs"), true);
    cmOptimizeCacheBySpeed =
        makeAction(options, "cmOptimizeCacheBySpeed", tr("Optimize cache by &speed"), true);
    connect(cmOptimizeCacheBySpeed, &QAction::toggled, this,
            [](bool on) { OptimizeCacheBySpeed = on; });
    cmShowHints = makeAction(options, "cmShowHints", tr("Show &hints"), true);
    cmAutoStart = makeAction(options, "cmAutoStart", tr("Run the program at desktop startup"), true);
    cmDebug = makeAction(options, "cmDebug", tr("&Debug"));
    cmDebug->setVisible(false);
    cmShowPlugins = makeAction(options, "cmShowPlugins", tr("Show e&xtensions..."));
    cmShowPlugins->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));

    // Tool bar.
    QToolBar* tools = addToolBar(tr("Tools"));
    tools->setObjectName(QStringLiteral("ToolBar"));
    ToolRun = makeToolButton(tools, "ToolRun", tr("Run"));
    ToolRun->setCheckable(true);
    ToolPoll = makeToolButton(tools, "ToolPoll", tr("Poll"));
    ToolConfirm = makeToolButton(tools, "ToolConfirm", tr("Confirm"));
    // Its pressed state (the pause) is set by its handler, never by a click.
    ToolBreak = makeToolButton<LatchToolButton>(tools, "ToolBreak", tr("Break"));
    ToolCache = makeToolButton(tools, "ToolCache", tr("Cache"));

    // Pages.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    PageControl = named(new QTabWidget(central), "PageControl");
    layout->addWidget(PageControl);

    // The message list and the cache view: one message record per row.
    auto makeTreePage = [&](const char* pageName, const char* treeName, const QString& caption,
                            VirtualStringTree*& tree) {
        auto* page = named(new QWidget, pageName);
        auto* v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        tree = named(new VirtualStringTree(page), treeName);
        tree->SetNodeDataType<VTMessageData>();
        v->addWidget(tree);
        PageControl->addTab(page, caption);
        return page;
    };
    TabSheetMessages = makeTreePage("TabSheetMessages", "VirtualTreeMessages", tr("Message Flow"),
                                    VirtualTreeMessages);
    TabSheetCache = makeTreePage("TabSheetCache", "VirtualTreeCache", tr("Message Cache"),
                                 VirtualTreeCache);

    // The rules tree, with the rule editing controls at its left.
    TabSheetRules = named(new QWidget, "TabSheetRules");
    auto* rulesPage = new QHBoxLayout(TabSheetRules);
    PanelRuleEditor = named(new QWidget(TabSheetRules), "PanelRuleEditor");
    auto* editorColumn = new QVBoxLayout(PanelRuleEditor);
    editorColumn->setContentsMargins(0, 0, 0, 0);
    // A push-button toggle with centred text.
    CheckBoxCase = named(new PushToggleBox(tr("&Case sensitivity")), "CheckBoxCase");
    editorColumn->addWidget(CheckBoxCase);
    editorColumn->addStretch(1);
    VirtualTree = named(new VirtualStringTree(TabSheetRules), "VirtualTree");
    rulesPage->addWidget(PanelRuleEditor);
    rulesPage->addWidget(VirtualTree, 1);
    PageControl->addTab(TabSheetRules, tr("Filtering Rules"));

    // The option controls, twins of those of the options dialog.
    TabSheetSetup = named(new QWidget, "TabSheetSetup");
    FOptionControls.PollPeriodSeconds = &PollPeriodSeconds;
    FOptionControls.RetentionPeriod = &RetentionPeriod;
    FOptionControls.RetentionPeriodCache = &RetentionPeriodCache;
    FOptionControls.Build(TabSheetSetup);
    const OptionControls& o = FOptionControls;
    LabelServerPort = o.LabelServerPort;
    EditServerPort = o.EditServerPort;
    ButtonStart = o.ButtonStart;
    ButtonStop = o.ButtonStop;
    CheckBoxRemoteClients = o.CheckBoxRemoteClients;
    RadioInteractive = o.RadioInteractive;
    RadioAutomatic = o.RadioAutomatic;
    CheckBoxPollPeriod = o.CheckBoxPollPeriod;
    UpDownPollPeriod = o.UpDownPollPeriod;
    LabelMin = o.LabelMin;
    CheckBoxKeepMessagesOnRemote = o.CheckBoxKeepMessagesOnRemote;
    UpDownRetentionDays = o.UpDownRetentionDays;
    LabelDays = o.LabelDays;
    CheckBoxKeepMessagesInCache = o.CheckBoxKeepMessagesInCache;
    UpDownRetentionDaysInCache = o.UpDownRetentionDaysInCache;
    LabelDaysInCache = o.LabelDaysInCache;
    CheckBoxAlarmSound = o.CheckBoxAlarmSound;
    EditAlarmSound = o.EditAlarmSound;
    ButtonAlarmSound = o.ButtonAlarmSound;
    // The poll box also arms or stops the poll timer here.
    FOptionControls.Connect(this, [this] { ArmPollTimerAsShown(); });
    // === Local POP3 server: the mode buttons are bound with the switch (SetupLocalServer) ===

    // The two log panes, one above the other, each with its level chooser.
    TabSheetLog = named(new QWidget, "TabSheetLog");
    auto* logPage = new QVBoxLayout(TabSheetLog);
    SplitterDebug = named(new QSplitter(Qt::Vertical, TabSheetLog), "SplitterDebug");
    SplitterDebug->setChildrenCollapsible(false);
    auto makeLogPane = [&](const char* labelName, const QString& caption, const QString& hint,
                           const char* paneName, const char* comboName, QPlainTextEdit*& pane, QComboBox*& combo,
                           int& level) {
        auto* box = new QWidget(SplitterDebug);
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        auto* title = new QHBoxLayout;
        auto* label = named(new QLabel(caption, box), labelName);
        label->setToolTip(hint);
        title->addWidget(label, 1);
        title->addWidget(new QLabel(tr("Log level:"), box));
        combo = named(new QComboBox(box), comboName);
        combo->setToolTip(tr("Choose detail level for logging"));
        for (const char* l : kLogLevels)
            combo->addItem(QString::fromLatin1(l));
        title->addWidget(combo);
        pane = named(new QPlainTextEdit(box), paneName);
        pane->setReadOnly(true);
        pane->setLineWrapMode(QPlainTextEdit::NoWrap);
        pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Each pane keeps at least 100 pixels.
        pane->setMinimumHeight(100);
        FollowNewLinesAtTheEnd(pane);
        pane->setMaximumBlockCount(kLogPaneMaxLines);
        v->addLayout(title);
        v->addWidget(pane, 1);
        connect(combo, &QComboBox::currentIndexChanged, this, [&level](int i) { level = i; });
        SplitterDebug->addWidget(box);
    };
    makeLogPane("LabelServerDebug", tr("Inbound connections (server):"),
                tr("Requests to local POP3-server and its responces"), "RichEditDebug", "ComboBoxServerLogLevel",
                RichEditDebug, ComboBoxServerLogLevel, FServerLogLevel);
    makeLogPane("LabelClientLog", tr("Outbound connections (clients):"),
                tr("Commands to remote POP3-servers and responces from them"), "RichEditClientDebug",
                "ComboBoxLogLevel", RichEditClientDebug, ComboBoxLogLevel, FClientLogLevel);
    logPage->addWidget(SplitterDebug);
    PageControl->addTab(TabSheetLog, tr("Activity Log"));
    setCentralWidget(central);

    // Status bar: panel 0 (120 px, the activity display), 1 (250 px), 2 (the rest).
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = new QLabel(bar);
        StatusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        // Status texts carry header text (a listed sender): never markup.
        StatusPanels[i]->setTextFormat(Qt::PlainText);
    }
    StatusPanels[0]->setFixedWidth(120);
    StatusPanels[1]->setFixedWidth(250);
    // One line high, fixed: a new text then repaints the panel alone instead
    // of laying out the status bar and the window again (a poll shows two
    // texts per message in panel 0).
    for (int i = 0; i < 2; ++i)
        StatusPanels[i]->setFixedHeight(StatusPanels[i]->fontMetrics().height());
    bar->addWidget(StatusPanels[0]);
    bar->addWidget(StatusPanels[1]);
    bar->addWidget(StatusPanels[2], 1);
    // The poll gauge at the right end, beside the panels rather than over
    // panel 0 (where every new activity text repainted it too).
    ProgressBar1 = named(new QProgressBar(bar), "ProgressBar1");
    LabelGauge = named(new QLabel(bar), "LabelGauge");
    ProgressBar1->setFixedWidth(150);
    bar->addPermanentWidget(LabelGauge);
    bar->addPermanentWidget(ProgressBar1);
    ProgressBar1->setVisible(false);
    LabelGauge->setVisible(false);

    TimerPollRemoteServers = new Timer(this);
    TimerPollRemoteServers->setObjectName(QStringLiteral("TimerPollRemoteServers"));
    TimerPollRemoteServers->SetEnabled(false);
    TimerPollRemoteServers->SetInterval(5000);
    TimerNetworkActivity = new Timer(this);
    TimerNetworkActivity->setObjectName(QStringLiteral("TimerNetworkActivity"));
    TimerNetworkActivity->SetInterval(100);
    TimerNetworkActivity->OnTimer = [this] { StatusTimerTick(); };
    // Started at the end of the constructor: its tick reaches into every
    // part of the window.
    TimerNetworkActivity->SetEnabled(false);
}

TPOP3ServerFilterForm::TPOP3ServerFilterForm(bool startHidden, QWidget* parent)
    : QMainWindow(parent), FStartHidden(startHidden)
{
    POP3ServerFilterForm = this;
    BuildControls();
    // --- Message list: columns, images, menus and handlers ---
    SetupMessageList();
    // === Local POP3 server: the component, its events and the switch controls ===
    SetupLocalServer();
    // === Rules: the rules tree, its records and the rules file commands ===
    SetupRulesTree();
    // === Rules editor: the fields beside the tree and the tree's editing ===
    SetupRulesEditor();
    // === Black and white lists: the two commands of the message list ===
    SetupListCommands();
    // === Cache view: its popup, colours, refresh and removals; re-classification ===
    SetupCacheView();
    // === Desktop: autostart and the mail client integration commands ===
    SetupDesktop();
    // === Options: the dialog commands; Desktop: tray, hints, exit ===
    SetupOptionCommands();
    SetupTray();

    FIniFileName = ProgramPaths::SettingsFilePath();
    IniFile ini(FIniFileName);
    ini.Load();

    ReadSettingsKeys1To23(ini);
    // === Workgroup HTTP server: prepared; its menu items are shown ===
    SetupHttpServer();
    // === Mailbox reports: the runs and their commands ===
    SetupReports();
    for (QAction* a : {SeparatorBeforeGenerate, cmGenerateReports, cmDeleteReports,
                       cmHTTPServerOptions, cmGenerateHttpUrl})
        a->setVisible(true);
    ReadSettingsKeys24To30(ini);
    const bool serverActive = ini.ReadBool("Data", "ServerActive", true);
    if (serverActive) {
        // === Local POP3 server: the configured port ===
        Pop3Server1->SrvPort = EditServerPort->text();
        WriteLog(DateTimeText() + ": POP3 server starting, port:" + EditServerPort->text().toLocal8Bit(),
                 LogServer, 0);
    }
    SetServerActive(serverActive);
    // === Workgroup HTTP server: runs only with the local server ===
    if (serverActive)
        StartHttpServerWhenEnabled();
    // === Desktop: the window placement; stored minimised, the window stays hidden ===
    if (LoadWindowPlacement(this, FIniFileName, "Window", "MainWindow") && WindowStateNumber(this) == 1)
        FStartHidden = true;
    // --- Message list: column widths, after the window placement ---
    LoadColumnWidths(ini);
    ReadSettingsKeys31To39(ini);
    // === Desktop: the autostart item shows whether the entry is there ===
    ShowAutostartState();
    ReadSettingsKeys40To45(ini);
    LoadMessagePath(ini);
    // === Workgroup HTTP server: its document folder is the cache root ===
    HttpServer->DocDir = FMsgPath.endsWith('/') ? FMsgPath.chopped(1) : FMsgPath;
    // === Rules: the rules file ===
    LoadRulesAtStart();

    TimerPollRemoteServers->SetInterval(PollPeriodSeconds * 1000);
    // === Polling: poll timer, poll commands, activity panel ===
    SetupPollHandlers();
    // --- Message list: the poll commands take their places in its popup ---
    AdoptPollItems();
    // === Commands on messages: the ad hoc client, confirm, forget, break ===
    SetupMessageCommands();
    // === Plug-ins: host objects and the extensions command ===
    SetupPluginHost();
    // === Log panes, find, preview pages, help and properties (after the cache view's popup) ===
    SetupLogPanes();
    SetupFindDialog();
    SetupPreviewCommands();
    SetupHelpMenu();
    SetupPropertiesCommands();
    FRulesModified = false;
    FImportingRules = false;
    FAdHocOperation = 0;

    // The status timer enables these once it sees the state.
    for (QWidget* w : {static_cast<QWidget*>(ToolPoll), static_cast<QWidget*>(ToolConfirm),
                       static_cast<QWidget*>(ToolBreak), static_cast<QWidget*>(ToolCache)})
        w->setEnabled(false);
    cmBreakOps->setEnabled(false);
    MenuView->setEnabled(false);
    TimerNetworkActivity->SetEnabled(true);
}

namespace {

// Every handler a tree may call, forgotten.
void DropTreeHandlers(VirtualStringTree* t)
{
    t->OnGetText = nullptr;
    t->OnPaintText = nullptr;
    t->OnBeforeItemErase = nullptr;
    t->OnAfterCellPaint = nullptr;
    t->OnGetImageIndex = nullptr;
    t->OnCompareNodes = nullptr;
    t->OnHeaderClick = nullptr;
    t->OnColumnResize = nullptr;
    t->OnIncrementalSearch = nullptr;
    t->OnChecking = nullptr;
    t->OnChecked = nullptr;
    t->OnFocusChanged = nullptr;
    t->OnFreeNode = nullptr;
    t->OnDblClick = nullptr;
    t->OnKeyDown = nullptr;
    t->OnEditing = nullptr;
    t->OnNewText = nullptr;
    t->OnDragOver = nullptr;
    t->OnDragDrop = nullptr;
    t->OnSaveNode = nullptr;
    t->OnLoadNode = nullptr;
}

} // namespace

TPOP3ServerFilterForm::~TPOP3ServerFilterForm()
{
    // Qt's own destructor runs after this window's members are gone and, for
    // a shown window, hides and relayouts the trees: none may call back here.
    for (VirtualStringTree* tree : findChildren<VirtualStringTree*>())
        DropTreeHandlers(tree);
    // === Plug-ins: the host objects no longer see this window ===
    if (FHostWindowState && GetHostWindowState() == FHostWindowState.get())
        SetHostWindowState(nullptr);
    if (POP3ServerFilterForm == this)
        POP3ServerFilterForm = nullptr;
    // The Setup page has a parent only once debug mode has shown it.
    if (TabSheetSetup && !TabSheetSetup->parent())
        delete TabSheetSetup;
}

void TPOP3ServerFilterForm::FormCreate()
{
    QList<QByteArray> addresses;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            addresses.append(a.toString().toLatin1());
    if (!addresses.isEmpty()) {
        WriteLog(DateTimeText() + ": Local IP(s):" + addresses.join(", "), LogServer, 0);
        // An index outside the list leaves the address empty.
        FLocalAddress = (DefIPIndex >= 0 && DefIPIndex < addresses.size()) ? addresses[DefIPIndex]
                                                                           : QByteArray();
        addresses.append("127.0.0.1");
        FLocalAddressList = addresses.join("\r\n");
    }
    // The servers listen on this address instead of every interface, so
    // the links and forms of pages and mails name it.
    const QByteArray bindAddress = qgetenv("TARNOCK_BIND_ADDRESS");
    if (!bindAddress.isEmpty())
        FLocalAddress = bindAddress;

    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(ApplicationTitle());
    ShowRulesCaption();
    // === Desktop: hints; not shown at start, the program goes to the notification area ===
    InstallApplicationHandlers();
    if (FStartHidden)
        ApplicationMinimize();
    else
        show();
    // From the event loop, once the program has started.
    if (FRulesFormatWarningDue)
        QMetaObject::invokeMethod(this, &TPOP3ServerFilterForm::TellRulesFormatWarning, Qt::QueuedConnection);
}

void TPOP3ServerFilterForm::BringToFront()
{
    showNormal();
    raise();
    activateWindow();
}

void TPOP3ServerFilterForm::StatusTimerTick()
{
    // === Polling: the status timer (its step 9 raises the window on a second start) ===
    TimerNetworkActivityTimer();
}

bool TPOP3ServerFilterForm::FormCloseQuery()
{
    // Downloads waiting for their batch are whole: they get their names
    // now, rather than being fetched again by the next poll.
    DownloadFile::LandBatch();
    // Each failure is reported once; the program still closes rather than
    // trapping the user.
    QString error;
    if (!WriteSettings(&error) && !settingsWriteReported_) {
        settingsWriteReported_ = true;
        ShowMessageBox(this, tr("The settings could not be saved:\n%1").arg(error),
                       QStringLiteral("Warning"), MB_OK | MB_ICONWARNING);
    }
    // === Rules: the rules file, when the tree was changed ===
    if (!SaveRulesAtExit(&error) && !rulesWriteReported_) {
        rulesWriteReported_ = true;
        ShowMessageBox(this, tr("The rules could not be saved:\n%1").arg(error), QStringLiteral("Warning"),
                       MB_OK | MB_ICONWARNING);
    }
    return true;
}

void TPOP3ServerFilterForm::closeEvent(QCloseEvent* event)
{
    if (closing_ || FormCloseQuery()) {
        closing_ = true;
        event->accept();
        QApplication::quit();
    } else {
        event->ignore();
    }
}
