// Preview pages: a message shown in a page of its own behind the fixed pages
// of the page control, as plain text (a message is never taken as rich text
// or markup), and the preview command that fills them from the cache or by
// an ad hoc preview.
#include "ui/main_window.h"
#include "ui/main_window_poll_internal.h"

#include "proxy/cache_store.h"
#include "proxy/download_file.h"
#include "proxy/preview_page_name.h"
#include "proxy/program_globals.h"
#include "ui/menu_item.h"
#include "ui/pane_keys.h"

#include <QAction>
#include <QFile>
#include <QFontMetrics>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Marks the preview pages among the pages of the page control.
const char kPreviewPageProperty[] = "tarnockPreviewPage";
// The pane's "Tag": 1 once its text was turned from HTML into plain text.
const char kHtmlAsTextProperty[] = "Tag";
// Widest caption text of a preview page, in pixels.
constexpr int kPreviewCaptionWidth = 100;

// The text cut to the width, an ellipsis at the end (at the start when
// ellipsisFirst) when it had to be cut.
QString FitTextToWidth(const QString& text, const QFontMetrics& metrics, int width, bool ellipsisFirst)
{
    const QString whole = text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    const QChar ellipsis(0x2026);
    const int room = width - metrics.horizontalAdvance(ellipsis);
    qsizetype n = 0;
    while (n < whole.size() && metrics.horizontalAdvance(whole.left(n + 1)) <= room)
        ++n;
    return ellipsisFirst ? ellipsis + whole.left(n) : whole.left(n) + ellipsis;
}

} // namespace

QList<QWidget*> TPOP3ServerFilterForm::PreviewPages() const
{
    QList<QWidget*> pages;
    for (int i = 0; i < PageControl->count(); ++i)
        if (PageControl->widget(i)->property(kPreviewPageProperty).toBool())
            pages.append(PageControl->widget(i));
    return pages;
}

void TPOP3ServerFilterForm::ShowMessagePreview(VirtualNode* accountRow, const QByteArray& uidl, bool fromCache)
{
    // Files a poll received a moment ago may still wait for their batch.
    DownloadFile::LandBatch();
    VirtualNode* row = FindMessageNode(accountRow, uidl);
    const VTMessageData* data = row ? VirtualTreeMessages->GetNodeData<VTMessageData>(row) : nullptr;
    if (!data) {
        WriteLog(DateTimeText() + ": Message with UIDL " + uidl + " can't be found for preview", LogClient, 0);
        return;
    }
    const QString name = QString::fromLatin1(PreviewPageName(uidl));
    QWidget* page = nullptr;
    for (QWidget* p : PreviewPages())
        if (p->objectName() == name)
            page = p;
    QPlainTextEdit* view = nullptr;
    if (page) {
        view = page->findChild<QPlainTextEdit*>();
    } else {
        page = new QWidget;
        page->setObjectName(name);
        page->setProperty(kPreviewPageProperty, true);
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QPlainTextEdit(page);
        view->setObjectName(QStringLiteral("RichEditPreview"));
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
            PopupClosePreviewPopup();
            PopupClosePreview->popup(view->viewport()->mapToGlobal(pos));
        });
        PaneKeys::Add(view, cmContextSearch->shortcut(), [this] { cmContextSearchClick(); });
        layout->addWidget(view);
        const QString subject = FitTextToWidth(QString::fromLocal8Bit(data->Subject.trimmed()),
                                               QFontMetrics(PageControl->tabBar()->font()), kPreviewCaptionWidth,
                                               false);
        QString caption = QString::number(data->Number) + QStringLiteral(". ") + subject;
        // A tab caption would take "&" as a mnemonic.
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        const int index = PageControl->addTab(page, caption);
        PageControl->tabBar()->setTabTextColor(index, palette().color(QPalette::Highlight));
    }
    const QByteArray path = SiblingCacheFile(data->HeaderPath, fromCache ? kMessagePrefix : kPreviewPrefix);
    QFile file(QFile::decodeName(path));
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();
    view->setFont(FontDialogFont);
    // Plain text only: markup and rich text show as the characters they are.
    view->setPlainText(QString::fromLocal8Bit(text));
    view->setProperty(kHtmlAsTextProperty, 0);
    if (!fromCache)
        QFile::remove(QFile::decodeName(path));
    PageControl->setCurrentWidget(page);
}

void TPOP3ServerFilterForm::cmPreviewClick()
{
    ShowStatus("At most only " + Num(TopMessageLinesView) + " lines of each message(s) are previewed", nullptr, 2);
    VirtualStringTree* tree = VirtualTreeMessages;
    QList<VirtualNode*> rows;
    for (VirtualNode* n = tree->GetFirstSelected(); n; n = tree->GetNextSelected(n))
        rows.append(n);
    bool allCached = !rows.isEmpty();
    for (VirtualNode* n : rows) {
        const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
        if (!data || data->MessagePath.isEmpty() || !CacheFileExists(data->MessagePath))
            allCached = false;
    }
    if (allCached) {
        // Nothing to fetch: the cached messages are shown.
        for (VirtualNode* n : rows) {
            const VTMessageData* data = tree->GetNodeData<VTMessageData>(n);
            if (data->Account && AccountInTable(data->Account) && data->Account->AccountNode)
                ShowMessagePreview(data->Account->AccountNode, data->Uidl, true);
        }
        return;
    }
    // Busy as it is now: nothing is fetched while the network works, and
    // the check says so.
    FNetworkBusy = !CheckNetworkIdle(false);
    if (FNetworkBusy)
        return;
    AdHocPreview = true;
    cmRetrieveClick(cmRetrieve);
}

// ---- the preview pages' popup -------------------------------------------------------

void TPOP3ServerFilterForm::SetupPreviewCommands()
{
    PopupClosePreview = new QMenu(this);
    PopupClosePreview->setObjectName(QStringLiteral("PopupClosePreview"));
    cmClosePreview = AddMenuItem(PopupClosePreview, "cmClosePreview", tr("Close preview"));
    cmClosePreviewAll = AddMenuItem(PopupClosePreview, "cmClosePreviewAll", tr("Close all previews"));
    PopupClosePreview->addSeparator();
    cmHtml2Text = AddMenuItem(PopupClosePreview, "cmHtml2Text", tr("HTML as plain text"));
    cmContextSearch =
        AddMenuItem(PopupClosePreview, "cmContextSearch", tr("Find..."), QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(cmClosePreview, &QAction::triggered, this, [this] { cmClosePreviewClick(); });
    connect(cmClosePreviewAll, &QAction::triggered, this, [this] { cmClosePreviewAllClick(); });
    connect(cmHtml2Text, &QAction::triggered, this, [this] { cmHtml2TextClick(); });
    connect(cmContextSearch, &QAction::triggered, this, [this] { cmContextSearchClick(); });
    NotePageTurn();
    connect(PageControl, &QTabWidget::currentChanged, this, [this] { NotePageTurn(); });
}

namespace {
// Enough to find the way back past every preview a user keeps open.
constexpr qsizetype kPageHistoryLength = 64;
} // namespace

void TPOP3ServerFilterForm::NotePageTurn()
{
    QWidget* page = PageControl->currentWidget();
    if (!page || (!FPageHistory.isEmpty() && FPageHistory.last() == page))
        return;
    FPageHistory.removeAll(nullptr);
    FPageHistory.removeAll(page);
    FPageHistory.append(page);
    if (FPageHistory.size() > kPageHistoryLength)
        FPageHistory.removeFirst();
}

QWidget* TPOP3ServerFilterForm::PageBefore(const QSet<QWidget*>& closing) const
{
    for (auto it = FPageHistory.crbegin(); it != FPageHistory.crend(); ++it)
        if (QWidget* page = it->data(); page && !closing.contains(page) && PageControl->indexOf(page) >= 0)
            return page;
    return TabSheetMessages;
}

QPlainTextEdit* TPOP3ServerFilterForm::ActivePreviewPane() const
{
    QWidget* page = PageControl->currentWidget();
    return page && page->property(kPreviewPageProperty).toBool() ? page->findChild<QPlainTextEdit*>() : nullptr;
}

void TPOP3ServerFilterForm::PopupClosePreviewPopup()
{
    QPlainTextEdit* pane = ActivePreviewPane();
    if (!pane)
        return;
    const bool html = pane->toPlainText().contains(QStringLiteral("\nContent-Type: text/html"), Qt::CaseInsensitive);
    const bool converted = pane->property(kHtmlAsTextProperty).toInt() != 0;
    PopupClosePreview->setDefaultAction(converted ? cmHtml2Text : nullptr);
    cmHtml2Text->setEnabled(html && !converted);
}

void TPOP3ServerFilterForm::cmClosePreviewClick()
{
    QWidget* page = PageControl->currentWidget();
    if (!page || !page->property(kPreviewPageProperty).toBool())
        return;
    // Back to where the user came from first: the focus goes with the turn.
    PageControl->setCurrentWidget(PageBefore({page}));
    delete page;
}

void TPOP3ServerFilterForm::cmClosePreviewAllClick()
{
    const QList<QWidget*> pages = PreviewPages();
    const QSet<QWidget*> closing(pages.cbegin(), pages.cend());
    if (closing.contains(PageControl->currentWidget()))
        PageControl->setCurrentWidget(PageBefore(closing));
    for (auto it = pages.rbegin(); it != pages.rend(); ++it)
        delete *it;
}

void TPOP3ServerFilterForm::cmHtml2TextClick()
{
    QPlainTextEdit* pane = ActivePreviewPane();
    if (!pane)
        return;
    // Tags go, with everything between '<' and the next '>'; character
    // entities stay as they are.
    const QString text = pane->toPlainText();
    QString plain;
    plain.reserve(text.size());
    bool inTag = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('<'))
            inTag = true;
        else if (c == QLatin1Char('>'))
            inTag = false;
        else if (!inTag)
            plain += c;
    }
    pane->setPlainText(plain);
    pane->setProperty(kHtmlAsTextProperty, 1);
    cmHtml2Text->setEnabled(false);
}

void TPOP3ServerFilterForm::cmContextSearchClick()
{
    if (QPlainTextEdit* pane = ActivePreviewPane())
        OpenFindDialog(pane);
}
