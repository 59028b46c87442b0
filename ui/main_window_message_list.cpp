// The message list: how its rows are shown, coloured, sorted, searched,
// filtered and selected, its popup menu and check boxes, the views' font and
// the column widths. The handlers marked as shared also serve the cache view.
#include "ui/main_window.h"

#include "platform/clock.h"
#include "platform/file_attributes.h"
#include "platform/ui/message_box.h"
#include "platform/ui/virtual_string_tree.h"
#include "proxy/client_custom_data.h"
#include "proxy/font_spec.h"
#include "proxy/message_row.h"
#include "proxy/program_globals.h"
#include "proxy/row_colour.h"
#include "proxy/vt_message_data.h"
#include "ui/font_dialog.h"
#include "ui/message_row_images.h"
#include "ui/menu_item.h"
#include "ui/row_colours.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {
// Section names in the ini file for column widths. The message list and the cache view share the
// first, and the rules tree uses the second.
const QByteArray kMessageColumnSection = "MessageColumn";
const QByteArray kRuleColumnSection = "RuleColumn";
// A hand-edited width beyond this would push every other column off screen.
constexpr int kMaxColumnWidth = 4000;
// The sizes the font command offers.
constexpr int kMinFontPoints = 6;
constexpr int kMaxFontPoints = 10;

// Keys of the column sections: "C" and the index in two digits.
QByteArray columnKey(int column)
{
    // Column 7 gives "C07"; an index of 100 or more would take three digits.
    return QString::asprintf("C%02d", column).toLatin1();
}

// Shown in status panel 2 by both the typed search and F3 when the focused column is not one of
// these three.
const char kOnlySearchable[] = "Only 'Subject', 'From', and 'To' are searchable";
const char kShowNewHint[] =
    "Show messages, which are not yet revised and awaiting validation of spam/mail identification";

// Caption, first width in pixels, and alignment of one message column, indexed by the col
// constants.
struct ColumnSpec {
    const char* caption;
    int width;
    Qt::Alignment alignment;
};
// Widths the form does not give are chosen to fit their usual texts.
// Together they leave the subject room in a window of the first size.
const ColumnSpec kColumns[kMessageColumnCount] = {
    {"N", 100, Qt::AlignRight},  {"Subject", 200, Qt::AlignLeft}, {"From", 135, Qt::AlignLeft},
    {"To", 115, Qt::AlignLeft},  {"Date", 125, Qt::AlignLeft},    {"Size", 60, Qt::AlignRight},
    {"State", 100, Qt::AlignLeft}, {"Spam,%", 60, Qt::AlignHCenter},
};
constexpr int kMessageTreeIndent = 10;

// Empty means no file. The error_code overload makes a failing check, such as a denied directory,
// answer false instead of throwing.
bool fileExists(const QByteArray& path)
{
    if (path.isEmpty())
        return false;
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path.toStdString()), ec);
}

bool isChecked(const VirtualNode* node)
{
    // Either checked state counts, whether or not the box is still being pressed.
    return node->CheckState() == csCheckedNormal || node->CheckState() == csCheckedPressed;
}

// ToolCache keeps its filter in the property "Tag", as the poll resets it.
int toolCacheTag(const QObject* button)
{
    // A button without the property reads 0, the "no filter chosen" state.
    return button->property("Tag").toInt();
}

void setToolCacheTag(QObject* button, int tag)
{
    button->setProperty("Tag", tag);
}
} // namespace

// ---- set-up ----------------------------------------------------------------

void TPOP3ServerFilterForm::SetupMessageList()
{
    using namespace std::placeholders;
    ImageListIcons = MakeRowImages();

    // Both views get the same columns and the shared handlers. The handlers tell the views apart
    // by comparing the sender with VirtualTreeCache.
    for (VirtualStringTree* tree : {VirtualTreeMessages, VirtualTreeCache}) {
        // A narrow indentation leaves the numbers room in the designed "N"
        // column, behind the check box and the image.
        tree->setIndentation(kMessageTreeIndent);
        for (int c = 0; c < kMessageColumnCount; ++c) {
            // Only the cache view's number column is left without a caption.
            const bool noCaption = tree == VirtualTreeCache && c == colNumber;
            tree->Header()->AddColumn(noCaption ? QString() : QString::fromLatin1(kColumns[c].caption),
                                      kColumns[c].width, kColumns[c].alignment);
        }
        // The subject takes the window's spare width: it is what is read;
        // but first the state words get what they need of it, as they tell
        // spam (a header only) from mail (a message too).
        tree->Header()->SetStretchColumn(colSubject);
        tree->Header()->SetFitColumn(colState);
        tree->Header()->SetVisible(true);
        tree->SetImages(ImageListIcons);
        tree->SetIncrementalSearch(true);
        tree->SetSiblingSelectConstraint(true);
        // Shared handlers of both views.
        tree->OnGetText = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesGetText, this);
        tree->OnGetImageIndex = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesGetImageIndex, this);
        tree->OnHeaderClick = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeCacheHeaderClick, this);
        tree->OnCompareNodes = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeCacheCompareNodes, this);
        tree->OnIncrementalSearch =
            std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesIncrementalSearch, this);
        tree->OnKeyDown = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesKeyDown, this);
        tree->OnDblClick = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesDblClick, this);
    }
    VirtualStringTree* list = VirtualTreeMessages;
    // Check boxes and the row colouring belong to the message list alone.
    list->SetCheckSupport(true);
    // Rows are coloured by their band; the selection shows as a darker band.
    list->SetDrawSelection(false);
    list->OnBeforeItemErase = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesBeforeItemErase, this);
    list->OnPaintText = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesPaintText, this);
    list->OnChecking = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesChecking, this);
    list->OnColumnResize = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeMessagesColumnResize, this);
    VirtualTreeCache->OnColumnResize = std::bind_front(&TPOP3ServerFilterForm::VirtualTreeCacheColumnResize, this);
    // The font dialog starts from the list's current font until a user font is chosen.
    FontDialogFont = list->font();

    // The popup menu of the message list. Its shortcuts work while the list
    // has the focus; the poll and confirm commands have their window-wide
    // twins in the main menu, so theirs are only shown here.
    PopupMessages = new QMenu(this);
    PopupMessages->setObjectName(QStringLiteral("PopupMessages"));
    cmProperties = AddMenuItem(PopupMessages, "cmProperties", tr("Properties"), QKeySequence(Qt::Key_Return));
    // Both Return keys open the properties, replacing the single key just given.
    cmProperties->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    PopupMessages->setDefaultAction(cmProperties);
    cmShowAllMessages = AddMenuItem(PopupMessages, "cmShowAllMessages", tr("Show not only new but old messages also"));
    // Hidden from the menu, the handler still runs through cmShowAllClick.
    cmShowAllMessages->setVisible(false);
    connect(cmShowAllMessages, &QAction::triggered, this, [this] { cmShowAllMessagesClick(); });
    PopupMessages->addSeparator();
    cmConfirmSpam = AddMenuItem(PopupMessages, "cmConfirmSpam", tr("Confirm spam/mail identification"),
                                QKeySequence(Qt::CTRL | Qt::Key_Y));
    PopupMessages->addSeparator();
    cmRetrieve = AddMenuItem(PopupMessages, "cmRetrieve", tr("Retrieve message(s) from remote server"),
                             QKeySequence(Qt::CTRL | Qt::Key_Insert));
    cmRetrieve->setData(1);
    cmPreview = AddMenuItem(PopupMessages, "cmPreview", tr("Preview message(s)"),
                            QKeySequence(Qt::ALT | Qt::Key_Return));
    cmPreview->setData(1);
    cmDelete = AddMenuItem(PopupMessages, "cmDelete", tr("Delete message(s) from remote server"),
                           QKeySequence(Qt::CTRL | Qt::Key_Delete));
    cmDelete->setData(2);
    PopupMessages->addSeparator();
    cmWipeOut = AddMenuItem(PopupMessages, "cmWipeOut", tr("Remove message(s) and header(s) from cache"),
                            QKeySequence(Qt::Key_Delete));
    cmRemoveMessage = AddMenuItem(PopupMessages, "cmRemoveMessage", tr("Remove message(s) from cache, keep header(s)"),
                                  QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    // The polling's cmPurgeSpam joins here (AdoptPollItems).
    PopupMessages->addSeparator();
    cmSpamAbuse = AddMenuItem(PopupMessages, "cmSpamAbuse", tr("Generate spam abuse template"),
                              QKeySequence(Qt::CTRL | Qt::Key_T));
    // An existing action is retitled and moved into this popup.
    cmGenerateHttpUrl->setText(tr("Generate URL for accessing account from browser"));
    PopupMessages->addAction(cmGenerateHttpUrl);
    PopupMessages->addSeparator();
    cmAddToBlackList = AddMenuItem(PopupMessages, "cmAddToBlackList", tr("Add sender(s) to \"Black\" list"),
                                   QKeySequence(Qt::CTRL | Qt::Key_K));
    cmAddToWhiteList = AddMenuItem(PopupMessages, "cmAddToWhiteList", tr("Add sender(s) to \"White\" list"),
                                   QKeySequence(Qt::CTRL | Qt::Key_H));
    PopupMessages->addSeparator();
    cmForget = AddMenuItem(PopupMessages, "cmForget", tr("Wipe out message(s)"), QKeySequence(Qt::CTRL | Qt::Key_W));
    cmForgetAccount = AddMenuItem(PopupMessages, "cmForgetAccount", tr("Withdraw account"));
    // Only actions present now are bound to the list. The poll items adopted later by
    // AdoptPollItems are not in this loop.
    for (QAction* a : PopupMessages->actions()) {
        if (a->isSeparator() || a == cmConfirmSpam || a == cmGenerateHttpUrl)
            continue;
        // With this context the keys act while the list or one of its children has the focus, and
        // not elsewhere in the window.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        list->addAction(a);
    }
    list->SetPopupMenu(PopupMessages);
    // The enabled states are recomputed each time the popup is about to open, from the focused row
    // at that moment.
    connect(PopupMessages, &QMenu::aboutToShow, this, [this] { PopupMessagesPopup(); });

    // The four view filters: radio items of the main menu "View" and of the
    // menu of ToolCache; either may end up with none checked.
    auto filterItems = [this](QMenu* menu, const std::array<const char*, 4>& names,
                              const std::array<QString, 4>& captions, bool withShortcuts) {
        auto* group = new QActionGroup(menu);
        // At most one item is checked, and the checked one may be unchecked.
        // ResetViewFilterControls relies on that to leave none checked.
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        std::array<QAction*, 4> items{};
        // In order Ctrl+F1 to Ctrl+F4: all, 24 hours, today, unconfirmed.
        const Qt::Key keys[4] = {Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4};
        for (int i = 0; i < 4; ++i) {
            // The ToolCache menu only shows the keys (its items would clash
            // with the main menu's if they held them too).
            const QKeySequence key(Qt::CTRL | keys[i]);
            // Without shortcuts, the key text follows a tab, so the menu shows it in the key
            // column while the item binds no key.
            items[i] = withShortcuts
                ? AddMenuItem(menu, names[i], captions[i], key)
                : AddMenuItem(menu, names[i], captions[i] + QLatin1Char('\t') + key.toString(QKeySequence::NativeText));
            items[i]->setCheckable(true);
            group->addAction(items[i]);
        }
        return items;
    };
    const std::array<QString, 4> viewCaptions = {tr("Show all"), tr("Show 24h"), tr("Show today"),
                                                 tr("Show unconfirmed")};
    const auto view = filterItems(MenuView, {"cmViewShowAll", "cmViewShowLast24h", "cmViewShowToday",
                                             "cmViewShowNotConfirmed"},
                                  viewCaptions, true);
    cmViewShowAll = view[0];
    cmViewShowLast24h = view[1];
    cmViewShowToday = view[2];
    cmViewShowNotConfirmed = view[3];
    PopupShowHow = new QMenu(this);
    PopupShowHow->setObjectName(QStringLiteral("PopupShowHow"));
    const std::array<QString, 4> popupCaptions = {tr("Show all messages"), tr("Show messages of last 24h"),
                                                  tr("Show today messages"), tr("Show unconfirmed messages")};
    const auto popup = filterItems(PopupShowHow, {"cmShowAll", "cmShowLast24h", "cmShowToday", "cmShowNotConfirmed"},
                                   popupCaptions, false);
    cmShowAll = popup[0];
    cmShowLast24h = popup[1];
    cmShowToday = popup[2];
    cmShowNotConfirmed = popup[3];
    // Item i of either menu runs command i, so the two menus stay interchangeable.
    const std::array<void (TPOP3ServerFilterForm::*)(), 4> filterCommands = {
        &TPOP3ServerFilterForm::cmShowAllClick, &TPOP3ServerFilterForm::cmShowLast24hClick,
        &TPOP3ServerFilterForm::cmShowTodayClick, &TPOP3ServerFilterForm::cmShowNotConfirmedClick};
    for (int i = 0; i < 4; ++i) {
        const auto command = filterCommands[i];
        connect(view[i], &QAction::triggered, this, [this, command] { (this->*command)(); });
        connect(popup[i], &QAction::triggered, this, [this, command] { (this->*command)(); });
    }
    ToolCache->setMenu(PopupShowHow);
    // Clicking the button's main part cycles the filter through ToolCacheClick; its arrow opens
    // PopupShowHow.
    ToolCache->setPopupMode(QToolButton::MenuButtonPopup);
    ToolCache->setText(tr("Show new"));
    ToolCache->setToolTip(QString::fromLatin1(kShowNewHint));
    // Tag 0 means no filter shown yet, so the first click moves to tag 1, the unconfirmed view.
    setToolCacheTag(ToolCache, 0);
    connect(ToolCache, &QToolButton::clicked, this, [this] { ToolCacheClick(ToolCache); });

    MenuView->addSeparator();
    cmSelectAll = AddMenuItem(MenuView, "cmSelectAll", tr("Select all"), QKeySequence(Qt::CTRL | Qt::Key_A));
    cmClearSelection =
        AddMenuItem(MenuView, "cmClearSelection", tr("Clear selection"), QKeySequence(Qt::CTRL | Qt::Key_N));
    cmSelectSpam = AddMenuItem(MenuView, "cmSelectSpam", tr("Select spam"), QKeySequence(Qt::CTRL | Qt::Key_S));
    cmSelectMail = AddMenuItem(MenuView, "cmSelectMail", tr("Select mail"), QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(cmSelectAll, &QAction::triggered, this, [this] { cmSelectAllClick(); });
    connect(cmClearSelection, &QAction::triggered, this, [this] { cmClearSelectionClick(); });
    connect(cmSelectSpam, &QAction::triggered, this,
            [this] { cmSelectSpamClick(cmSelectSpam, QGuiApplication::queryKeyboardModifiers()); });
    connect(cmSelectMail, &QAction::triggered, this,
            [this] { cmSelectSpamClick(cmSelectMail, QGuiApplication::queryKeyboardModifiers()); });

    MenuService = menuBar()->addMenu(tr("&Service"));
    MenuService->setObjectName(QStringLiteral("Service"));
    cmFontSelect = AddMenuItem(MenuService, "cmFontSelect", tr("Change font..."), QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(cmFontSelect, &QAction::triggered, this, [this] { cmFontSelectClick(); });
}

// On any other page this is null, and the selection commands then do nothing.
VirtualStringTree* TPOP3ServerFilterForm::ActiveMessageTree() const
{
    QWidget* page = PageControl->currentWidget();
    if (page == TabSheetMessages)
        return VirtualTreeMessages;
    if (page == TabSheetCache)
        return VirtualTreeCache;
    return nullptr;
}

namespace {
// The kind of a row by its tree and level.
RowKind rowKind(const VirtualStringTree* tree, const VirtualStringTree* cache, const VirtualNode* node)
{
    // Cache view levels: 0 server folder, 1 user folder, 2 and deeper message. Message list
    // levels: 0 account, deeper message.
    const int level = tree->GetNodeLevel(node);
    if (tree == cache)
        return level == 0 ? RowKind::ServerFolder : (level == 1 ? RowKind::UserFolder : RowKind::Message);
    return level == 0 ? RowKind::Account : RowKind::Message;
}

// Level of the rows that hold message rows: accounts in the message list,
// user folders in the cache view.
int accountLevel(const VirtualStringTree* tree, const VirtualStringTree* cache)
{
    return tree == cache ? 1 : 0;
}
} // namespace

// ---- looks -------------------------------------------------------------------

void TPOP3ServerFilterForm::VirtualTreeMessagesGetText(VirtualStringTree* sender, VirtualNode* node, int column,
                                                       VTTextType, QString& cellText)
{
    const VTMessageData* data = sender->GetNodeData<VTMessageData>(node);
    if (!data) {
        // A row without data shows a single space in every column.
        cellText = QStringLiteral(" ");
        return;
    }
    CellContext context;
    // True only for the row that is the account's own node.
    context.accountOwnsRow = data->Account && data->Account->AccountNode == node;
    context.adHocOperation = FAdHocOperation;
    cellText = QString::fromLocal8Bit(CellText(rowKind(sender, VirtualTreeCache, node), *data, column, context));
}

void TPOP3ServerFilterForm::VirtualTreeMessagesBeforeItemErase(VirtualStringTree* sender, QPainter*,
                                                               VirtualNode* node, const QRect&,
                                                               QColor& itemColor, VTItemEraseAction& eraseAction)
{
    const VTMessageData* data = sender->GetNodeData<VTMessageData>(node);
    if (!data)
        return;
    // The row is filled with itemColor before its text is painted.
    eraseAction = eaColor;
    if (sender->GetNodeLevel(node) == 0)
        itemColor = RowColor(kAccountRowRgb);
    else
        itemColor = RowColor(MessageRowRgb(*data, Threshold));
    // The band stays readable under a selection.
    if (sender->Selected(node))
        itemColor = itemColor.darker(125);
}

void TPOP3ServerFilterForm::VirtualTreeMessagesPaintText(VirtualStringTree* sender, QFont& font, QColor& fontColor,
                                                         VirtualNode* node, int column, VTTextType)
{
    const VTMessageData* data = sender->GetNodeData<VTMessageData>(node);
    if (!data)
        return;
    // The rows have light backgrounds of their own: the user font's colour.
    fontColor = StoredColor(FontDialogColor);
    // Account rows are bold and skip the red and blue cell rules below.
    if (sender->GetNodeLevel(node) == 0) {
        font.setBold(true);
        return;
    }
    if (column == colSpam && DecisionDisagrees(*data, Threshold))
        fontColor = QColor(255, 0, 0);
    if (column == colDate && data->Arrival != 0.0) {
        const double now = Clock::nowDays();
        // Arrival is counted in days, so the poll period is turned from seconds into days. For
        // example, 600 s gives about 0.0069 days, so a message from the last ten minutes shows its
        // date in blue. An Arrival of 0 is skipped.
        if (now - data->Arrival <= PollPeriodSeconds / 86400.0)
            fontColor = QColor(0, 0, 255);
    }
}

void TPOP3ServerFilterForm::VirtualTreeMessagesGetImageIndex(VirtualStringTree* sender, VirtualNode* node,
                                                             VTImageKind kind, int column, bool&, int& imageIndex)
{
    // Only the first column gets an image, and only for the normal and selected kinds; other calls
    // leave imageIndex as it came.
    if (column > 0 || (kind != ikNormal && kind != ikSelected))
        return;
    const VTMessageData* data = sender->GetNodeData<VTMessageData>(node);
    if (!data)
        return;
    imageIndex = RowImageIndex(rowKind(sender, VirtualTreeCache, node), data->State);
}

// ---- sorting -----------------------------------------------------------------

void TPOP3ServerFilterForm::VirtualTreeCacheHeaderClick(VirtualStringTree* sender, int column, Qt::MouseButton,
                                                        Qt::KeyboardModifiers, int x, int y)
{
    VTHeader* header = sender->Header();
    bool unsortNext = false;
    // Trace for the "N" column: the first click sorts ascending, the second descending, and the
    // third ascending again. The third also clears the sort column at the end, so the next click
    // starts over as a new column.
    if (header->SortColumn() != column) {
        header->SetSortColumn(column);
        header->SetSortDirection(sdAscending);
    } else if (x != -1 && y != -1) {
        if (header->SortDirection() == sdDescending) {
            header->SetSortDirection(sdAscending);
            unsortNext = column == colNumber;
        } else {
            header->SetSortDirection(sdDescending);
        }
    }
    // Only the message rows move; account, server and user rows keep their order.
    const int level = accountLevel(sender, VirtualTreeCache);
    for (VirtualNode* n = sender->GetFirst(); n; n = sender->GetNext(n)) {
        if (sender->GetNodeLevel(n) == level) {
            // The sort always asks for ascending. The direction comes from
            // VirtualTreeCacheCompareNodes, which negates the result for descending.
            sender->Sort(n, column, sdAscending);
            // GetNext would otherwise walk into the just-sorted subtree. Jumping to its last node
            // continues with the next row at this level.
            n = sender->GetLast(n); // past the children just sorted
        }
    }
    if (column == colNumber && header->SortDirection() == sdAscending && unsortNext)
        header->SetSortColumn(NoColumn);
}

void TPOP3ServerFilterForm::VirtualTreeCacheCompareNodes(VirtualStringTree* sender, VirtualNode* node1,
                                                         VirtualNode* node2, int column, int& result)
{
    const VTMessageData* a = sender->GetNodeData<VTMessageData>(node1);
    const VTMessageData* b = sender->GetNodeData<VTMessageData>(node2);
    // A row without data compares equal to any other.
    if (!a || !b) {
        result = 0;
        return;
    }
    result = CompareMessageRows(*a, *b, column, Threshold);
    if (sender->Header()->SortDirection() == sdDescending)
        result = -result;
}

// ---- search --------------------------------------------------------------------

void TPOP3ServerFilterForm::VirtualTreeMessagesIncrementalSearch(VirtualStringTree* sender, VirtualNode* node,
                                                                 const QString& searchText, int& result)
{
    // Repainting the status panels for each candidate row would flicker; the text is only set when
    // it changes.
    auto status = [this](const QByteArray& text, int panel) {
        // The handler runs once per candidate row: repaint only on a change.
        if (StatusPanels[panel]->text() != QString::fromLocal8Bit(text))
            ShowStatus(text, nullptr, panel);
    };
    // During an F3 replay the stored text is kept as it is.
    if (!SearchActive)
        FSearchText = searchText.toLower().toLocal8Bit();
    // 0 marks this row a match; 1 leaves it a miss.
    result = 1;
    const VTMessageData* data = sender->GetNodeData<VTMessageData>(node);
    const int column = sender->FocusedColumn();
    if (column != colSubject && column != colFrom && column != colTo) {
        status(QByteArray(), 1);
        status(kOnlySearchable, 2);
        // An unsearchable column drops the stored text, so F3 does nothing until a new search is
        // typed.
        FSearchText.clear();
        return;
    }
    status(FSearchText, 1);
    status("Press F3 to repeat last search", 2);
    if (!data || FSearchText.isEmpty())
        return;
    const QByteArray& field = column == colSubject ? data->Subject : (column == colFrom ? data->From : data->To);
    // Both sides are lowered, so "Offer" finds "OFFER" and "offer" alike.
    if (QString::fromLocal8Bit(field).toLower().contains(QString::fromLocal8Bit(FSearchText)))
        result = 0;
}

void TPOP3ServerFilterForm::VirtualTreeMessagesKeyDown(VirtualStringTree* sender, int& key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_F3)
        return;
    const int column = sender->FocusedColumn();
    if (column != colSubject && column != colFrom && column != colTo) {
        ShowStatus(kOnlySearchable, nullptr, 2);
        return;
    }
    if (FSearchText.isEmpty())
        return;
    // Replays the last search from the row after the focused one, as if the
    // text were typed again.
    SearchActive = true;
    sender->BeginSynch();
    sender->EndSynch();
    // The running search is cancelled, and the stored text is searched for as if typed again.
    // SearchActive stays true throughout so the handler keeps FSearchText.
    sender->CancelIncrementalSearch();
    sender->IncrementalSearch(QString::fromLocal8Bit(FSearchText));
    SearchActive = false;
}

// ---- check boxes, double click, widths ----------------------------------------------

void TPOP3ServerFilterForm::VirtualTreeMessagesChecking(VirtualStringTree* sender, VirtualNode*,
                                                        VTCheckState& newState, bool& allowed)
{
    allowed = true;
    // With Ctrl held, any check click ends unchecked, so Ctrl clicks only ever clear boxes.
    if (sender->InputModifiers() & Qt::ControlModifier)
        newState = csUncheckedPressed;
}

void TPOP3ServerFilterForm::VirtualTreeMessagesDblClick(VirtualStringTree*)
{
    // A double click does what the Properties item does.
    cmPropertiesClick();
}

void TPOP3ServerFilterForm::VirtualTreeMessagesColumnResize(VirtualStringTree* sender, int column)
{
    // Equal widths are left alone by the tree, so the two never loop.
    VirtualTreeCache->Header()->SetColumnWidth(column, sender->Header()->ColumnWidth(column));
}

void TPOP3ServerFilterForm::VirtualTreeCacheColumnResize(VirtualStringTree* sender, int column)
{
    // This is the mirror of the message list's resize handler, so a width changed in either view
    // shows in both.
    VirtualTreeMessages->Header()->SetColumnWidth(column, sender->Header()->ColumnWidth(column));
}

// ---- popup -------------------------------------------------------------------------

void TPOP3ServerFilterForm::AdoptPollItems()
{
    // The poll commands are the polling's actions; they take their places
    // and captions in the popup once they exist (at start, and again when
    // the popup opens, for a window built without them).
    auto adopt = [this](const char* name, QAction* before, const QString& caption, const QKeySequence& key) {
        QAction* a = findChild<QAction*>(QString::fromLatin1(name));
        // A missing action is skipped, and so is one already in the popup, so repeated calls on
        // each popup open add nothing twice.
        if (!a || PopupMessages->actions().contains(a))
            return;
        a->setText(caption);
        a->setShortcut(key);
        PopupMessages->insertAction(before, a);
    };
    // Ctrl+P belongs to the main menu's "Poll accounts", the same command;
    // held by both, Qt would run neither. The key is only shown here.
    adopt("cmPollServer", cmShowAllMessages,
          tr("Poll remote server(s)") + QLatin1Char('\t')
              + QKeySequence(Qt::CTRL | Qt::Key_P).toString(QKeySequence::NativeText),
          QKeySequence());
    // After "Remove message(s) from cache, keep header(s)", before the separator.
    const QList<QAction*> items = PopupMessages->actions();
    const qsizetype at = items.indexOf(cmRemoveMessage);
    // If cmRemoveMessage is the last item, the target is null and Qt appends the item at the end.
    adopt("cmPurgeSpam", at + 1 < items.size() ? items[at + 1] : nullptr, tr("Purge of spam"), QKeySequence());
}

void TPOP3ServerFilterForm::PopupMessagesPopup()
{
    // The second properties item is disabled each time, whichever page is shown.
    if (QAction* properties2 = findChild<QAction*>(QStringLiteral("cmProperties2")))
        properties2->setEnabled(false);
    if (PageControl->currentWidget() != TabSheetMessages)
        return; // the cache view's half belongs to its own page
    AdoptPollItems();
    VirtualStringTree* tree = VirtualTreeMessages;
    PopupMessagesTag = tree;

    // Any account row at all enables the poll, purge and confirm items.
    const bool anyRow = tree->RootNodeCount() > 0;
    for (const char* name : {"cmPollServer", "cmPurgeSpam", "cmPurge"})
        if (QAction* a = findChild<QAction*>(QString::fromLatin1(name)))
            a->setEnabled(anyRow);
    cmConfirmSpam->setEnabled(anyRow);

    VirtualNode* focused = tree->FocusedNode();
    // A focused row hidden by a view filter counts as no row for these items.
    const bool shown = focused && tree->IsVisible(focused);
    cmWipeOut->setEnabled(shown);
    cmGenerateHttpUrl->setEnabled(shown);
    const bool messageRow = focused && tree->GetNodeLevel(focused) == 1;
    const bool onMessage = shown && messageRow;
    for (QAction* a : {cmRetrieve, cmPreview, cmDelete, cmForget})
        a->setEnabled(onMessage);
    cmRemoveMessage->setEnabled(false);
    // The item is off unless the focused message's file exists on disk.
    if (messageRow) {
        if (const VTMessageData* data = tree->GetNodeData<VTMessageData>(focused))
            cmRemoveMessage->setEnabled(fileExists(data->MessagePath));
    }
    cmForgetAccount->setEnabled(focused && tree->GetNodeLevel(focused) == 0 && !FNetworkBusy);
    // This reads the retrieve state set above, so it must follow that loop.
    cmSpamAbuse->setEnabled(cmRetrieve->isEnabled() && !FSpamAbuseAddress.isEmpty());
    // With no focused row, Properties and the wipe caption keep their last state.
    if (focused) {
        cmProperties->setEnabled(!FNetworkBusy);
        cmWipeOut->setText(messageRow ? tr("Remove message(s) and header(s) from cache")
                                      : tr("Remove all stuff from the cache folder"));
    }
}

// ---- view filters ------------------------------------------------------------------------

void TPOP3ServerFilterForm::ApplyMessageViewFilter(VirtualStringTree* tree, int filterMode, int level)
{
    const double now = Clock::nowDays();
    // Only the two date filters need the header file's date.
    const bool byDate = filterMode == vfLast24Hours || filterMode == vfToday;
    tree->BeginUpdate();
    for (VirtualNode* n = tree->GetFirst(); n; n = tree->GetNext(n)) {
        // Only message rows are shown or hidden: level 1 in the list and level 2 in the cache
        // view. Their parents stay visible.
        if (tree->GetNodeLevel(n) != level)
            continue;
        const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
        if (!data)
            continue;
        const double headerDate = byDate ? FileDateTime(data->HeaderPath) : 0.0;
        tree->SetVisible(n, ViewFilterShows(filterMode, *data, headerDate, now, Threshold));
    }
    // Expanding keeps shown messages from staying hidden under collapsed parents.
    tree->FullExpand();
    tree->EndUpdate();
}

void TPOP3ServerFilterForm::ApplyViewFilterToTrees(int filterMode)
{
    ApplyMessageViewFilter(VirtualTreeMessages, filterMode, 1);
    ApplyMessageViewFilter(VirtualTreeCache, filterMode, 2);
}

void TPOP3ServerFilterForm::cmShowAllMessagesClick()
{
    // Every node is made visible, parents included, which ends any filter or spam/mail view.
    for (VirtualStringTree* tree : {VirtualTreeMessages, VirtualTreeCache}) {
        tree->BeginUpdate();
        for (VirtualNode* n = tree->GetFirst(); n; n = tree->GetNext(n))
            tree->SetVisible(n, true);
        tree->FullExpand();
        tree->EndUpdate();
    }
}

namespace {
// tag is ToolCache's state once this filter is shown; caption and hint name the filter the next
// click brings.
struct FilterLook {
    int tag;
    const char* caption;  // what the next click of ToolCache shows
    const char* hint;
    const char* status;
};
// The cycle is 1 unconfirmed, 2 today, 3 last 24 hours, 4 all, then back to 1. Each caption names
// the next step.
const FilterLook kUnconfirmedLook{1, "Show today", "Show only messages arrived today",
                                  "Unconfirmed messages are currently shown"};
const FilterLook kTodayLook{2, "Last 24h", "Show only messages arrived in the last 24 hours",
                            "Today messages are currently shown"};
const FilterLook kLast24hLook{3, "Show all", "Show all messages", "Messages of last 24 hours are currently shown"};
const FilterLook kAllLook{4, "Show new", kShowNewHint, "All messages are currently shown"};

// One filter shown: ToolCache's state and texts, both menus' items, the status.
template <class Apply>
void showFilter(TPOP3ServerFilterForm* form, const FilterLook& look, QAction* viewItem, QAction* popupItem,
                Apply apply)
{
    // The tag is stored before the filter is applied, so ToolCacheClick with no sender repeats
    // this filter.
    setToolCacheTag(form->ToolCache, look.tag);
    apply();
    // Both menus' groups are exclusive, so checking one item here unchecks the rest of its menu.
    viewItem->setChecked(true);
    popupItem->setChecked(true);
    form->ToolCache->setText(TPOP3ServerFilterForm::tr(look.caption));
    form->ToolCache->setToolTip(TPOP3ServerFilterForm::tr(look.hint));
    form->ShowStatus(look.status, nullptr, 1);
}
} // namespace

void TPOP3ServerFilterForm::cmShowNotConfirmedClick()
{
    showFilter(this, kUnconfirmedLook, cmViewShowNotConfirmed, cmShowNotConfirmed,
               [this] { ApplyViewFilterToTrees(vfUnconfirmed); });
}

void TPOP3ServerFilterForm::cmShowTodayClick()
{
    showFilter(this, kTodayLook, cmViewShowToday, cmShowToday, [this] { ApplyViewFilterToTrees(vfToday); });
}

void TPOP3ServerFilterForm::cmShowLast24hClick()
{
    showFilter(this, kLast24hLook, cmViewShowLast24h, cmShowLast24h,
               [this] { ApplyViewFilterToTrees(vfLast24Hours); });
}

void TPOP3ServerFilterForm::cmShowAllClick()
{
    showFilter(this, kAllLook, cmViewShowAll, cmShowAll, [this] { cmShowAllMessagesClick(); });
}

// A sender advances the cycle. Null repeats the stored filter, and tag 0 with null does nothing.
// For example, tag 4 becomes 5, which wraps to 1, the unconfirmed view; tag 0 becomes 1.
void TPOP3ServerFilterForm::ToolCacheClick(QObject* sender)
{
    int tag = toolCacheTag(ToolCache);
    if (sender) {
        ++tag;
        if (tag >= 5 || tag < 1)
            tag = 1;
        setToolCacheTag(ToolCache, tag);
    }
    switch (tag) {
    case 1: cmShowNotConfirmedClick(); break;
    case 2: cmShowTodayClick(); break;
    case 3: cmShowLast24hClick(); break;
    case 4: cmShowAllClick(); break;
    default: break;
    }
}

void TPOP3ServerFilterForm::ResetViewFilterControls(bool allFilterItems)
{
    setToolCacheTag(ToolCache, 0);
    ToolCache->setText(tr("Show new"));
    ToolCache->setToolTip(QString::fromLatin1(kShowNewHint));
    ShowStatus(QByteArray(), nullptr, 1);
    // Without allFilterItems only the all and 24-hour items are unchecked; the today and
    // unconfirmed ones keep their marks.
    QList<QAction*> items = {cmShowAll, cmShowLast24h, cmViewShowAll, cmViewShowLast24h};
    if (allFilterItems)
        items += {cmShowToday, cmShowNotConfirmed, cmViewShowToday, cmViewShowNotConfirmed};
    for (QAction* a : items)
        a->setChecked(false);
}

// ---- selection ---------------------------------------------------------------------------

namespace {
// The row whose children the selection commands work on: the focused account
// (or user folder) row, or the parent of a focused message row; null for a
// focused server row or no focus.
VirtualNode* selectionRow(VirtualStringTree* tree, int accountLevel)
{
    // No focus, or a focused server folder row in the cache view, gives no row.
    VirtualNode* focused = tree->FocusedNode();
    if (!focused)
        return nullptr;
    const int level = tree->GetNodeLevel(focused);
    if (level == accountLevel)
        return focused;
    if (level == accountLevel + 1)
        return tree->GetParent(focused);
    return nullptr;
}
} // namespace

void TPOP3ServerFilterForm::SelectVisibleChildren(VirtualStringTree* tree, VirtualNode* row)
{
    // Messages hidden by a view filter are never selected.
    for (VirtualNode* n = tree->GetFirstVisibleChild(row); n; n = tree->GetNextVisibleSibling(n))
        tree->SetSelected(n, true);
}

void TPOP3ServerFilterForm::SelectSpamOrMailChildren(VirtualStringTree* tree, VirtualNode* row, bool spam)
{
    for (VirtualNode* n = tree->GetFirstVisibleChild(row); n; n = tree->GetNextVisibleSibling(n)) {
        // Each visible child is first deselected, then selected only when its verdict is 1 for
        // spam or 0 for mail. A row without data passes -1 as the user decision.
        tree->SetSelected(n, false);
        const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
        const int verdict = SelectionVerdict(tree->CheckType(n), isChecked(n), data ? data->UserDecision : -1);
        if (verdict == (spam ? 1 : 0))
            tree->SetSelected(n, true);
    }
}

void TPOP3ServerFilterForm::cmSelectAllClick()
{
    VirtualStringTree* tree = ActiveMessageTree();
    // Without a focused row the command leaves the selection as it is.
    if (!tree || !tree->FocusedNode())
        return;
    // The whole tree's selection is cleared, so rows under other accounts drop out too.
    tree->ClearSelection();
    if (VirtualNode* row = selectionRow(tree, accountLevel(tree, VirtualTreeCache)))
        SelectVisibleChildren(tree, row);
}

void TPOP3ServerFilterForm::cmClearSelectionClick()
{
    VirtualStringTree* tree = ActiveMessageTree();
    if (!tree)
        return;
    tree->ClearSelection();
    // Clearing the focus too means the popup items that need a focused row turn off.
    tree->SetFocusedNode(nullptr);
}

void TPOP3ServerFilterForm::cmSelectSpamClick(QObject* sender, Qt::KeyboardModifiers shift)
{
    const bool spam = sender == cmSelectSpam;
    if (shift & Qt::ShiftModifier) {
        // With Shift held, both trees are filtered by spam or mail instead, and ToolCache's state
        // and texts stay unchanged.
        ApplyViewFilterToTrees(spam ? vfSpam : vfMail);
        return;
    }
    VirtualStringTree* tree = ActiveMessageTree();
    if (!tree || !tree->FocusedNode())
        return;
    tree->ClearSelection();
    if (VirtualNode* row = selectionRow(tree, accountLevel(tree, VirtualTreeCache)))
        SelectSpamOrMailChildren(tree, row, spam);
}

// ---- font ----------------------------------------------------------------------------------

void TPOP3ServerFilterForm::ApplyFontToViews()
{
    const QFont& f = FontDialogFont;
    VirtualTreeMessages->setFont(f);
    VirtualTreeCache->setFont(f);
    RichEditClientDebug->setFont(f);
    RichEditDebug->setFont(f);
    // The rules editor's controls, once they are part of the window.
    for (const char* name : {"VirtualTree", "ComboBoxField", "ComboBoxCheckType", "EditValue"})
        if (QWidget* w = findChild<QWidget*>(QString::fromLatin1(name)))
            w->setFont(f);
    // The preview pages: the text view that is each page's first control.
    for (QWidget* page : PreviewPages()) {
        // Only the first plain or rich text view among a page's children takes the font; the loop
        // stops at it.
        for (QObject* child : page->children()) {
            if (auto* view = qobject_cast<QPlainTextEdit*>(child)) {
                view->setFont(f);
                break;
            }
            if (auto* view = qobject_cast<QTextEdit*>(child)) {
                view->setFont(f);
                break;
            }
        }
    }
    VirtualTreeMessages->Invalidate();
}

void TPOP3ServerFilterForm::cmFontSelectClick()
{
    QFont font = FontDialogFont;
    // A function set in RunFontDialog replaces the modal dialog; either way false means cancelled
    // and nothing changes.
    const bool ok = RunFontDialog ? RunFontDialog(font) : [&] {
        TFontDialog dialog(FontDialogFont, kMinFontPoints, kMaxFontPoints, this);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        font = dialog.SelectedFont();
        return true;
    }();
    if (!ok)
        return;
    // The dialog offers 6 to 10 points; a font from elsewhere is held to them.
    const int points = font.pointSize();
    // A font sized in pixels reports -1 and keeps its size. Point sizes are held to the range: 12
    // becomes 10, and 4 becomes 6.
    if (points > 0)
        font.setPointSize(std::clamp(points, kMinFontPoints, kMaxFontPoints));
    FontDialogFont = font;
    ApplyFontToViews();

    FontSpec spec;
    spec.name = font.family().toLocal8Bit();
    spec.charset = 0;
    spec.color = FontDialogColor;
    // For a pixel-sized font the spec keeps its own default size.
    spec.size = font.pointSize() > 0 ? font.pointSize() : spec.size;
    // Style bits: bold 1, italic 2, underline 4, strike-out 8, so bold italic gives 3.
    spec.style = (font.bold() ? 1 : 0) | (font.italic() ? 2 : 0) | (font.underline() ? 4 : 0)
        | (font.strikeOut() ? 8 : 0);
    FUserFont = spec.ToString();
    // The one setting written while the program runs.
    IniFile ini(FIniFileName);
    // The file is loaded first so that saving keeps all its other keys.
    ini.Load();
    ini.WriteString("Data", "UserFont", FUserFont);
    QString error;
    // A failed save leaves the new font on screen and in FUserFont; only the file misses it.
    if (!ini.Save(&error))
        ShowMessageBox(this, tr("The font could not be saved:\n%1").arg(error), QStringLiteral("Warning"),
                       MB_OK | MB_ICONWARNING);
}

// ---- column widths ------------------------------------------------------------------------------

void TPOP3ServerFilterForm::LoadColumnWidths(const IniFile& ini)
{
    // The cache view takes the message list's widths; the rules tree has its own.
    const struct {
        const QByteArray& section;
        std::initializer_list<VirtualStringTree*> trees;
    } sections[] = {{kMessageColumnSection, {VirtualTreeMessages, VirtualTreeCache}},
                    {kRuleColumnSection, {VirtualTree}}};
    for (const auto& s : sections) {
        // The column count is taken from the first tree of each section; the list and the cache
        // view are set up with the same columns.
        VirtualStringTree* first = *s.trees.begin();
        for (int c = 0; c < first->Header()->ColumnCount(); ++c) {
            const int width = ini.ReadInteger(s.section, columnKey(c), 0);
            // A missing key reads 0, and any width of 0 or less leaves the tree's current width.
            if (width <= 0)
                continue;
            for (VirtualStringTree* tree : s.trees)
                tree->Header()->SetColumnWidth(c, std::min(width, kMaxColumnWidth));
        }
    }
}

void TPOP3ServerFilterForm::SaveColumnWidths(IniFile& ini)
{
    // The cache view is not saved, as it takes the message list's widths on load and follows them
    // through the resize handlers.
    for (const auto& [section, tree] : {std::pair{kMessageColumnSection, VirtualTreeMessages},
                                        std::pair{kRuleColumnSection, VirtualTree}})
        for (int c = 0; c < tree->Header()->ColumnCount(); ++c)
            ini.WriteInteger(section, columnKey(c), tree->Header()->ColumnWidth(c));
}
