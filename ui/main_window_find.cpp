// The one find dialog of the main window: a search in a text pane (a log
// pane, a preview, the properties dialog) or over the cached files of the
// cache view. Searching only reads: no file and no message state changes.
#include "ui/main_window.h"

#include "platform/ui/virtual_string_tree.h"
#include "ui/main_window_poll_internal.h"
#include "proxy/message_file_search.h"
#include "proxy/vt_message_data.h"
#include "ui/find_dialog.h"
#include "ui/pane_keys.h"

#include <QAction>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

void TPOP3ServerFilterForm::SetupFindDialog()
{
    FindDialog = new TFindDialog(this);
    FindDialog->OnFind = [this] { FindDialogFind(); };
    FindDialog->OnClose = [this] { FindDialogClose(); };
    if (cmFindInCache) {
        connect(cmFindInCache, &QAction::triggered, this, [this] { cmFindInCacheClick(); });
        // The key the item shows works in the cache view, ahead of the font command.
        PaneKeys::Add(VirtualTreeCache, QKeySequence(Qt::CTRL | Qt::Key_F), [this] { cmFindInCacheClick(); });
    }
}

void TPOP3ServerFilterForm::OpenFindDialog(QPlainTextEdit* pane)
{
    FindDialog->Tag = FindTarget{pane, false};
    // A pane of a modal dialog is searched from a window that dialog owns;
    // any other pane from one of the main window.
    QWidget* owner = pane ? pane->window() : this;
    if (FindDialog->parentWidget() != owner) {
        FindDialog->hide();
        FindDialog->setParent(owner, FindDialog->windowFlags());
    }
    FindDialog->Execute();
}

void TPOP3ServerFilterForm::cmFindInCacheClick()
{
    FindDialog->Tag = FindTarget{nullptr, true};
    FindDialog->SetOptions(FindDialog->Options() | TFindDialog::frDisableUpDown);
    if (FindDialog->parentWidget() != this) {
        FindDialog->hide();
        FindDialog->setParent(this, FindDialog->windowFlags());
    }
    FindDialog->Execute();
}

void TPOP3ServerFilterForm::FindDialogClose()
{
    FindDialog->SetOptions(FindDialog->Options() & ~TFindDialog::frDisableUpDown);
}

void TPOP3ServerFilterForm::FindDialogFind()
{
    const QString what = FindDialog->FindText();
    if (FindDialog->Tag.cache) {
        SearchCache();
        QMetaObject::invokeMethod(FindDialog, &TFindDialog::CloseDialog, Qt::QueuedConnection);
        return;
    }
    QPlainTextEdit* pane = FindDialog->Tag.pane;
    if (!pane || what.isEmpty())
        return;
    const int options = FindDialog->Options();
    QTextCursor selection = pane->textCursor();
    int found = -1;
    if (options & TFindDialog::frDown) {
        QTextDocument::FindFlags flags;
        if (options & TFindDialog::frWholeWord)
            flags |= QTextDocument::FindWholeWords;
        if (options & TFindDialog::frMatchCase)
            flags |= QTextDocument::FindCaseSensitively;
        const QTextCursor hit = pane->document()->find(what, selection.selectionEnd(), flags);
        if (!hit.isNull())
            found = hit.selectionStart();
    } else {
        // Upwards the text is compared exactly, whatever the options say.
        const int start = selection.selectionStart();
        pane->viewport()->setCursor(Qt::WaitCursor);
        if (start > 0)
            found = static_cast<int>(pane->toPlainText().lastIndexOf(what, start - 1, Qt::CaseSensitive));
        pane->viewport()->setCursor(Qt::IBeamCursor);
    }
    if (found < 0) {
        ShowStatus("No more", nullptr, 2);
        return;
    }
    QTextCursor hit(pane->document());
    hit.setPosition(found);
    hit.setPosition(found + static_cast<int>(what.size()), QTextCursor::KeepAnchor);
    pane->setTextCursor(hit);
    pane->ensureCursorVisible();
    ShowStatus("Found", nullptr, 2);
}

void TPOP3ServerFilterForm::SearchCache()
{
    const QByteArray text = FindDialog->FindText().toLocal8Bit();
    const CacheSearchPattern pattern = ParseCacheSearchPattern(text);
    VirtualStringTree* tree = VirtualTreeCache;
    int hits = 0;
    tree->BeginUpdate();
    for (VirtualNode* n = tree->GetFirst(); n; n = tree->GetNext(n)) {
        if (tree->GetNodeLevel(n) != 2)
            continue;
        const VTMessageData* row = tree->GetNodeData<VTMessageData>(n);
        QByteArray file;
        if (row && !row->MessagePath.isEmpty() && CacheFileExists(row->MessagePath))
            file = row->MessagePath;
        else if (row && !row->HeaderPath.isEmpty() && CacheFileExists(row->HeaderPath))
            file = row->HeaderPath;
        const bool hit = !file.isEmpty() && SearchMessageFile(file, pattern);
        tree->SetVisible(n, hit);
        if (hit)
            ++hits;
    }
    if (hits > 0) {
        tree->SetFocusedNode(nullptr);
        tree->FullExpand();
    }
    tree->EndUpdate();
    ShowStatus(QByteArray::number(hits) + " items found", nullptr, 1);
    ShowStatus("Searched string: " + text, nullptr, 2);
}
