// The cache view: the page "Message Cache" shows the cache folder as it is on
// disk (server folders, user folders, one row per header file), runs the
// classification over every cached header again when it is refreshed and
// estimates the rule focused in the rules editor on the messages the user
// confirmed; its popup, colours and the removals from the cache. Refreshing
// only shows: no file and no message state changes.
#include "ui/main_window.h"

#include "classify/rule_estimate.h"
#include "platform/clock.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/cache_listing.h"
#include "proxy/cache_store.h"
#include "proxy/account_table.h"
#include "proxy/client_custom_data.h"
#include "proxy/message_row.h"
#include "proxy/program_globals.h"
#include "proxy/row_colour.h"
#include "proxy/safe_path.h"
#include "proxy/vt_message_data.h"
#include "ui/menu_item.h"
#include "ui/row_colours.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>

namespace {

// The check-type bytes of the rows: folders 1, messages 2 (no box is shown).
constexpr VTCheckType kFolderRowMark = 1;
constexpr VTCheckType kMessageRowMark = 2;

} // namespace

// Sets up the cache tree, its popup and the main-menu entry, and connects every removal command.
// cmWipeOut, cmRemoveMessage, cmBreakOps and cmDebug must already exist, because they are
// connected or searched for here.
void TPOP3ServerFilterForm::SetupCacheView()
{
    VirtualStringTree* cache = VirtualTreeCache;
    cache->SetCheckSupport(false);
    cache->Header()->SetColumnsMovable(true);
    // No selection bar is drawn. A selected row is shown by darkening its band in
    // VirtualTreeCacheBeforeItemErase instead.
    cache->SetDrawSelection(false);
    cache->OnBeforeItemErase = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeCacheBeforeItemErase, this);
    cache->OnPaintText = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeCachePaintText, this);

    PopupCache = new QMenu(this);
    PopupCache->setObjectName(QStringLiteral("PopupCache"));
    cmProperties2 = AddMenuItem(PopupCache, "cmProperties2", tr("Properties"), QKeySequence(Qt::Key_Return));
    // The default action also answers a double-click on a row, as well as Return.
    PopupCache->setDefaultAction(cmProperties2);
    cmShowAccounts = AddMenuItem(PopupCache, "cmShowAccounts", tr("Refresh cache view"), QKeySequence(Qt::Key_F5));
    // Ctrl+F is also the font command's; the key is only shown here.
    cmFindInCache = AddMenuItem(PopupCache, "cmFindInCache", tr("Find in cache...") + QStringLiteral("\tCtrl+F"));
    PopupCache->addSeparator();
    cmWipeOut2 = AddMenuItem(PopupCache, "cmWipeOut2", tr("Remove message(s) and header(s) from cache"),
                             QKeySequence(Qt::Key_Delete));
    cmRemoveMessage2 = AddMenuItem(PopupCache, "cmRemoveMessage2", tr("Remove message(s) from cache, keep header(s)"),
                                   QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    PopupCache->addSeparator();
    cmSpamAbuse2 = AddMenuItem(PopupCache, "cmSpamAbuse2", tr("Prepare spam abuse template"),
                               QKeySequence(Qt::CTRL | Qt::Key_T));
    // Each command is attached to the tree with a widget-with-children context. Its key then fires
    // only while focus is inside the cache view, so Delete here does not collide with cmWipeOut on
    // the messages tree.
    for (QAction* a : PopupCache->actions()) {
        if (a->isSeparator())
            continue;
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        cache->addAction(a);
    }
    cache->SetPopupMenu(PopupCache);
    // Items are enabled for the focused row just before the popup is seen.
    connect(PopupCache, &QMenu::aboutToShow, this, [this] { PopupCachePopup(); });

    // The main menu's way to the page, beside the other commands of the
    // File menu (the View menu is off on some pages).
    cmShowCache = new QAction(tr("Show cache"), this);
    cmShowCache->setObjectName(QStringLiteral("cmShowCache"));
    // cmShowCache goes in front of cmBreakOps in every menu that holds it. If no menu holds
    // cmBreakOps, the action reaches no menu at all.
    for (QAction* a : menuBar()->actions())
        if (a->menu() && a->menu()->actions().contains(cmBreakOps))
            a->menu()->insertAction(cmBreakOps, cmShowCache);
    connect(cmShowCache, &QAction::triggered, this, [this] { cmShowCacheClick(); });
    connect(cmShowAccounts, &QAction::triggered, this, [this] { cmShowAccountsClick(); });
    // Both menus' removal commands funnel into cmWipeOutClick with their own action. That method
    // picks the tree from the sender.
    connect(cmWipeOut2, &QAction::triggered, this, [this] { cmWipeOutClick(cmWipeOut2); });
    connect(cmRemoveMessage2, &QAction::triggered, this, [this] { cmRemoveMessageClick(cmRemoveMessage2); });
    connect(cmWipeOut, &QAction::triggered, this, [this] { cmWipeOutClick(cmWipeOut); });
    connect(cmRemoveMessage, &QAction::triggered, this, [this] { cmRemoveMessageClick(cmRemoveMessage); });
    connect(cmSpamAbuse2, &QAction::triggered, this, [this] { cmSpamAbuseClick(); });
    // The modifiers are read when the tab changes, so holding Shift while switching forces a
    // rebuild.
    connect(PageControl, &QTabWidget::currentChanged, this,
            [this] { PageControlChange(QGuiApplication::queryKeyboardModifiers()); });
    connect(cmDebug, &QAction::triggered, this, [this] { cmDebugClick(); });
}

void TPOP3ServerFilterForm::PageControlChange(Qt::KeyboardModifiers shift)
{
    // The page is rebuilt when it is turned to while empty, or when Shift is held. A full view
    // turned to without Shift keeps its rows.
    if (PageControl->currentWidget() == TabSheetCache
        && (VirtualTreeCache->TotalCount() == 0 || (shift & Qt::ShiftModifier)))
        cmShowAccountsClick();
}

// Turning to the page may rebuild it through PageControlChange. Example: from another tab with an
// empty view, the count goes from 3 to 4 and no second rebuild follows. Already on the page, no
// tab signal fires, the count stays at 3, and the rebuild runs here.
void TPOP3ServerFilterForm::cmShowCacheClick()
{
    // Turning to an empty view rebuilds it already; once is enough.
    const int before = CacheViewRefreshCount;
    PageControl->setCurrentWidget(TabSheetCache);
    if (CacheViewRefreshCount == before)
        cmShowAccountsClick();
}

// ---- refresh and the rule estimate ------------------------------------------------

void TPOP3ServerFilterForm::cmShowAccountsClick()
{
    // cmShowCacheClick compares this count to tell whether a rebuild already happened.
    ++CacheViewRefreshCount;
    QElapsedTimer elapsed;
    elapsed.start();
    VirtualStringTree* cache = VirtualTreeCache;
    cache->BeginUpdate();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cache->Clear();

    // The rule focused in the rules editor is estimated on this refresh only.
    RuleEstimateTarget = VirtualTree->FocusedNode();
    const RuleNodeData* target = VirtualTree->GetNodeData<RuleNodeData>(RuleEstimateTarget);
    // With no rule data behind the focused node, the kind from an earlier refresh stays.
    if (target)
        RuleEstimateKind = target->Kind;
    RuleEstimateFiredCount = 0;
    RuleEstimateAgreedCount = 0;

    // Folder rows carry their real path in Folder. A UserDecision of -1 marks them as rows without
    // a verdict.
    auto folderRow = [cache](VirtualNode* parent, const QByteArray& subject, const QByteArray& folder) {
        VirtualNode* row = cache->AddChild(parent);
        cache->SetCheckType(row, kFolderRowMark);
        VTMessageData* data = cache->GetNodeData<VTMessageData>(row);
        data->Subject = subject;
        data->Folder = folder;
        data->UserDecision = -1;
        return row;
    };
    // The trailing slash is dropped, so each join below adds exactly one separator.
    const QByteArray root = WithoutTrailingSlash(FMsgPath);
    for (const QByteArray& server : FolderEntries(root, true)) {
        const QByteArray serverFolder = root + '/' + server;
        // Only the shown subject is escaped. Folder keeps the path from the listing, and the
        // folder removal uses that path.
        VirtualNode* serverRow = folderRow(nullptr, EscapeFileNameChars(server, false), serverFolder);
        for (const QByteArray& user : FolderEntries(serverFolder, true)) {
            const QByteArray userFolder = serverFolder + '/' + user;
            VirtualNode* userRow = folderRow(serverRow, user, userFolder);
            // Messages are numbered from 1 within each user folder.
            std::int32_t number = 0;
            for (const QByteArray& name : ListHeaderFiles(userFolder)) {
                VirtualNode* row = cache->AddChild(userRow);
                cache->SetCheckType(row, kMessageRowMark);
                VTMessageData* data = cache->GetNodeData<VTMessageData>(row);
                *data = CachedMessageRow(userFolder, name, ++number);
                // A user folder is expanded only once it holds a header file, so empty user
                // folders stay collapsed.
                cache->SetExpanded(userRow, true);
                // Speed mode skips the rules entirely. The row shows the stored summary and adds
                // nothing to the estimate counters.
                if (OptimizeCacheBySpeed) {
                    // As stored, unclassified.
                    ReadStoredHeaderSummary(data->HeaderPath, *data);
                    continue;
                }
                // This row is the reclassification target only while its file is processed. A
                // failing file is logged, the pointer is still cleared, and the walk goes on with
                // the next file.
                FReclassifyNode = row;
                FReclassifyTree = cache;
                try {
                    ReprocessMessageFile(nullptr, data->HeaderPath);
                } catch (const std::exception& e) {
                    WriteLog(QByteArray(e.what()), LogClient, 2);
                }
                // Repaints the row with the data written during reclassification.
                cache->InvalidateNode(row);
                FReclassifyNode = nullptr;
            }
        }
    }
    FReclassifyTree = nullptr;

    ToolCacheClick(nullptr);
    // Rows come in listing order, so the sort column the header shows is applied again.
    const int sortColumn = cache->Header()->SortColumn();
    if (sortColumn != NoColumn)
        VirtualTreeCacheHeaderClick(cache, sortColumn, Qt::LeftButton, Qt::NoModifier, -1, -1);
    cache->EndUpdate();
    QApplication::restoreOverrideCursor();
    // Milliseconds become seconds in a ten-wide field. Example: 1534 ms is shown as "      1.53
    // seconds".
    ShowStatus(QString::asprintf("%10.2f", elapsed.elapsed() * 0.001).toLatin1() + " seconds", nullptr, 1);
    // The estimate text is told whether a rule was focused and reads that rule's current data.
    ShowStatus(RuleEstimateText(RuleEstimateFiredCount, RuleEstimateAgreedCount, RuleEstimateTarget != nullptr,
                                VirtualTree->GetNodeData<RuleNodeData>(RuleEstimateTarget)),
               nullptr, 2);
    // Nothing later counts for the estimate or points at a rule that may go.
    RuleEstimateTarget = nullptr;
}

// ---- removals --------------------------------------------------------------------

void TPOP3ServerFilterForm::cmRemoveMessageClick(QAction* sender)
{
    // Both commands share one path; what each removes is decided from the sender.
    cmWipeOutClick(sender);
}

void TPOP3ServerFilterForm::cmWipeOutClick(QAction* sender)
{
    // Nothing is removed unless the network is idle.
    if (!CheckNetworkIdle(false))
        return;
    if (ShowMessageBox(this, QStringLiteral("Are you sure you want delete selected items from cache?"),
                       QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    // The tree of the menu the command belongs to.
    VirtualStringTree* tree =
        sender == cmWipeOut2 || sender == cmRemoveMessage2 ? VirtualTreeCache : VirtualTreeMessages;
    // The rows are taken first: removing a message row deletes it.
    QList<VirtualNode*> rows;
    // With nothing selected, the focused row alone is removed.
    for (VirtualNode* n = tree->GetFirstSelected(); n; n = tree->GetNextSelected(n))
        rows.append(n);
    if (rows.isEmpty() && tree->FocusedNode())
        rows.append(tree->FocusedNode());
    for (VirtualNode* row : rows)
        DeleteCacheItems(sender, tree, row);
    // Only cmWipeOut2 and cmRemoveMessage2 pick the cache tree, so only a full removal from the
    // cache popup rebuilds the view from disk. A view left empty is not rebuilt.
    if (tree == VirtualTreeCache && sender != cmRemoveMessage2 && VirtualTreeCache->TotalCount() > 0)
        cmShowAccountsClick();
}

// Used for folder rows: the keep-header commands never remove a folder.
void TPOP3ServerFilterForm::DeleteCacheFolder(QAction* sender, VirtualStringTree* tree, VirtualNode* row)
{
    if (sender == cmRemoveMessage || sender == cmRemoveMessage2)
        return;
    const VTMessageData* data = tree->GetNodeData<VTMessageData>(row);
    if (!data)
        return;
    // The folder as the account or the listing knows it, never rebuilt from
    // the texts shown; only a folder strictly inside the cache root goes.
    QByteArray folder;
    if (tree == VirtualTreeMessages) {
        // The account's folder is used only while that account is still in the table.
        if (data->Account && AccountInTable(data->Account))
            folder = data->Account->Folder;
    } else {
        folder = data->Folder;
    }
    const QByteArray removable = RemovableCacheFolder(FMsgPath, folder);
    // An empty result means the folder is not strictly inside the cache root, and nothing is asked
    // or removed.
    if (removable.isEmpty())
        return;
    if (ShowMessageBox(this,
                       QStringLiteral("Are you sure you want delete the entire folder '%1'?")
                           .arg(QString::fromLocal8Bit(WithoutTrailingSlash(removable))),
                       QStringLiteral("Warning"), MB_YESNO | MB_ICONQUESTION)
        != IDYES)
        return;
    // A failure leaves what could not be deleted; no message.
    RemoveCacheFolder(removable);
}

// ---- popup and looks -------------------------------------------------------------

void TPOP3ServerFilterForm::PopupCachePopup()
{
    // Disabled first, so both early returns leave Properties off.
    cmProperties2->setEnabled(false);
    if (PageControl->currentWidget() != TabSheetCache)
        return;
    PopupCacheTag = VirtualTreeCache;
    VirtualNode* focused = VirtualTreeCache->FocusedNode();
    cmWipeOut2->setEnabled(focused != nullptr);
    // Only a focused message row enables these two below.
    cmRemoveMessage2->setEnabled(false);
    cmSpamAbuse2->setEnabled(false);
    if (!focused)
        return;
    const int level = VirtualTreeCache->GetNodeLevel(focused);
    if (level == 2) {
        const VTMessageData* data = VirtualTreeCache->GetNodeData<VTMessageData>(focused);
        // Enabled only when FileAge gives a non-negative value for the message file.
        cmRemoveMessage2->setEnabled(data && FileAge(data->MessagePath) >= 0);
        cmWipeOut2->setText(tr("Remove message(s) and header(s) from cache"));
        // Needs a configured abuse address.
        cmSpamAbuse2->setEnabled(!FSpamAbuseAddress.isEmpty());
    } else {
        // On server and user folder rows the removal takes the whole folder, after the
        // confirmation in DeleteCacheFolder.
        cmWipeOut2->setText(tr("Remove all stuff from the cache folder"));
    }
    // Properties is offered for user folders and messages, never for server rows, and not while
    // FNetworkBusy was last found set.
    cmProperties2->setEnabled(level != 0 && !FNetworkBusy);
}

void TPOP3ServerFilterForm::VirtualTreeCacheBeforeItemErase(VirtualStringTree* sender, QPainter*, VirtualNode* node,
                                                            const QRect&, QColor& itemColor,
                                                            VTItemEraseAction& eraseAction)
{
    const VTMessageData* data = sender->GetNodeData<VTMessageData>(node);
    if (!data)
        return;
    eraseAction = eaColor;
    switch (sender->GetNodeLevel(node)) {
    case 0: itemColor = RowColor(kAccountRowRgb); break;
    case 1: itemColor = RowColor(kUserFolderRowRgb); break;
    // Message bands follow their score against the current Threshold.
    default: itemColor = RowColor(MessageRowRgb(*data, Threshold)); break;
    }
    // The band stays readable under a selection.
    if (sender->Selected(node))
        itemColor = itemColor.darker(125);
}

void TPOP3ServerFilterForm::VirtualTreeCachePaintText(VirtualStringTree* sender, QFont& font, QColor& fontColor,
                                                      VirtualNode* node, int column, VTTextType)
{
    const VTMessageData* data = sender->GetNodeData<VTMessageData>(node);
    if (!data)
        return;
    // The colour is set afresh on each paint, so the red below never carries over to another cell.
    fontColor = StoredColor(FontDialogColor);
    switch (sender->GetNodeLevel(node)) {
    case 0:
        font.setBold(true);
        break;
    case 1:
        font.setBold(true);
        font.setItalic(true);
        break;
    default:
        // Only the spam column turns red, and only where the decision disagrees with the
        // threshold.
        if (column == colSpam && DecisionDisagrees(*data, Threshold))
            fontColor = QColor(255, 0, 0);
        break;
    }
}
