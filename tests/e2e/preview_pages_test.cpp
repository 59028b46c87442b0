// Preview pages of cached messages against a private dovecot: several at
// once and the same one twice, without any network traffic; their popup
// (close, close all, HTML as plain text, find); markup and rich text shown
// as the characters they are; "Find in cache" over the cache view of the
// polled mailbox; nothing in the cache changes.
#include "message_commands_support.h"
#include "shortcut_input.h"

#include "proxy/preview_page_name.h"
#include "ui/find_dialog.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>

namespace {

const QByteArray kPlain = TestMail("plain one", "First line.\nthe needle is here\n");
const QByteArray kHtml = "From: Sender <sender@example.org>\nTo: alice@example.net\nSubject: html one\n"
                         "MIME-Version: 1.0\nContent-Type: text/html; charset=utf-8\n"
                         "Message-ID: <html1@example.org>\n\n"
                         "<html><body><p>a&lt;b&gt;c <b>bold</b></p>\n<a href=\"x\">link</a></body></html>\n";
const QByteArray kThird = TestMail("third one");

class PreviewPagesTest : public MessageCommandsTest {
protected:
    QPlainTextEdit* paneOf(VirtualNode* row) const
    {
        QWidget* page = form->PageControl->findChild<QWidget*>(QString::fromLatin1(PreviewPageName(data(row)->Uidl)));
        return page ? page->findChild<QPlainTextEdit*>() : nullptr;
    }
    // A right click on the page's text: its popup opens for the active page.
    void rightClick(QPlainTextEdit* pane)
    {
        form->PageControl->setCurrentWidget(pane->parentWidget());
        const QPoint at(10, 10);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pane->viewport(), &e);
        ASSERT_TRUE(form->PopupClosePreview->isVisible());
        form->PopupClosePreview->hide();
    }
    // Alice's mailbox of the three messages, polled in automatic mode: all
    // of them cached. Null when that failed.
    ClientCustomData* pollMailbox()
    {
        if (!startDovecot({{"alice", {kPlain, kHtml, kThird}}}))
            return nullptr;
        automaticMode();
        ClientCustomData* a = account("alice");
        return a && runPass() ? a : nullptr;
    }
    static QString shownText(const QByteArray& file) { return QString::fromUtf8(QByteArray(file).replace("\r\n", "\n")); }
};

TEST_F(PreviewPagesTest, CachedMessagesOpenInPagesOfTheirOwnAsPlainText)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = pollMailbox();
    ASSERT_TRUE(a);
    VirtualNode* plain = row(a, "plain");
    VirtualNode* html = row(a, "html");
    VirtualNode* third = row(a, "third");
    ASSERT_TRUE(plain && html && third);
    ASSERT_TRUE(exists(messageFile(a, plain)) && exists(messageFile(a, html)) && exists(messageFile(a, third)));
    // A cached file that begins as rich text does.
    const QByteArray rich = "{\\rtf1\\ansi {\\b bold}\\par}\r\n<b>not bold</b>\r\n";
    {
        QFile f(QFile::decodeName(messageFile(a, third)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(rich);
    }
    const auto cacheBefore = Snapshot(QFile::decodeName(a->Folder));
    const int connections = logCount(": Ad hoc: Connecting ");
    form->resize(900, 600);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == form.get(); }));

    select({plain, html, third});
    ASSERT_TRUE(popupCommand("cmPreview"));
    EXPECT_EQ(logCount(": Ad hoc: Connecting "), connections) << "cached: nothing is fetched";
    ASSERT_EQ(form->PreviewPages().size(), 3);
    ASSERT_TRUE(paneOf(plain) && paneOf(html) && paneOf(third));
    EXPECT_EQ(form->PageControl->currentWidget(), paneOf(third)->parentWidget());
    EXPECT_EQ(paneOf(plain)->toPlainText(), shownText(readFile(messageFile(a, plain))));
    EXPECT_EQ(paneOf(html)->toPlainText(), shownText(readFile(messageFile(a, html))));
    EXPECT_TRUE(paneOf(html)->toPlainText().contains("<b>bold</b>"));
    EXPECT_EQ(paneOf(third)->toPlainText(), shownText(rich)) << "rich text shows as its characters";

    // The same message again: its page is reused and comes to the front.
    select({plain});
    ASSERT_TRUE(popupCommand("cmPreview"));
    EXPECT_EQ(form->PreviewPages().size(), 3);
    EXPECT_EQ(form->PageControl->currentWidget(), paneOf(plain)->parentWidget());

    // The popup: its items, and "HTML as plain text" only for an HTML message.
    QStringList items;
    for (QAction* item : form->PopupClosePreview->actions())
        items << (item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(items.join(", "), "Close preview, Close all previews, -, HTML as plain text, Find...");
    rightClick(paneOf(plain));
    EXPECT_FALSE(form->cmHtml2Text->isEnabled());
    rightClick(paneOf(html));
    EXPECT_TRUE(form->cmHtml2Text->isEnabled());
    EXPECT_NE(form->PopupClosePreview->defaultAction(), form->cmHtml2Text);
    form->cmHtml2Text->trigger();
    // Tags go with all between '<' and '>', the header's addresses too;
    // character entities stay.
    const QString asText = paneOf(html)->toPlainText();
    EXPECT_FALSE(asText.contains('<') || asText.contains('>')) << asText.toStdString();
    EXPECT_TRUE(asText.contains("\na&lt;b&gt;c bold\nlink")) << asText.toStdString();
    EXPECT_TRUE(asText.startsWith("From: Sender \nTo: alice@example.net\n")) << asText.toStdString();
    rightClick(paneOf(html));
    EXPECT_FALSE(form->cmHtml2Text->isEnabled());
    EXPECT_EQ(form->PopupClosePreview->defaultAction(), form->cmHtml2Text) << "shown as done";

    // Find in a preview: from the popup and by Ctrl+F in the page.
    TFindDialog* find = form->FindDialog;
    rightClick(paneOf(plain));
    form->cmContextSearch->trigger();
    ASSERT_TRUE(find->isVisible());
    EXPECT_EQ(find->Tag.pane, paneOf(plain));
    find->EditFindText->setText(QStringLiteral("needle"));
    find->RadioDown->setChecked(true);
    find->ButtonFindNext->click();
    EXPECT_EQ(status(2), "Found");
    EXPECT_EQ(paneOf(plain)->textCursor().selectedText(), "needle");
    find->CloseDialog();
    form->PageControl->setCurrentWidget(paneOf(third)->parentWidget());
    paneOf(third)->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return paneOf(third)->hasFocus(); }));
    // The page takes the key ahead of the window's font command.
    EXPECT_FALSE(input::PressKeyWithShortcuts(Qt::Key_F, Qt::ControlModifier));
    EXPECT_TRUE(find->isVisible());
    EXPECT_EQ(find->Tag.pane, paneOf(third));

    // Close: only previews go, the active one or all of them.
    const int fixedPages = form->PageControl->count() - 3;
    form->PageControl->setCurrentWidget(form->TabSheetMessages);
    form->cmClosePreview->trigger();
    EXPECT_EQ(form->PreviewPages().size(), 3);
    QPlainTextEdit* searched = paneOf(third);
    rightClick(searched);
    form->cmClosePreview->trigger();
    EXPECT_EQ(form->PreviewPages().size(), 2);
    EXPECT_EQ(paneOf(third), nullptr);
    // The find dialog pointed at the closed page finds nothing, safely.
    find->EditFindText->setText(QStringLiteral("bold"));
    form->ShowStatus("kept", nullptr, 2);
    find->ButtonFindNext->click();
    EXPECT_EQ(status(2), "kept");
    rightClick(paneOf(plain));
    form->cmClosePreviewAll->trigger();
    EXPECT_TRUE(form->PreviewPages().isEmpty());
    EXPECT_EQ(form->PageControl->count(), fixedPages);
    EXPECT_TRUE(form->TabSheetMessages && form->TabSheetLog && form->TabSheetRules && form->TabSheetCache);

    EXPECT_EQ(Snapshot(QFile::decodeName(a->Folder)), cacheBefore) << "showing changes nothing in the cache";
}

TEST_F(PreviewPagesTest, FindInCacheOverThePolledMailbox)
{
    TARNOCK_REQUIRE_DOVECOT();
    ClientCustomData* a = pollMailbox();
    ASSERT_TRUE(a);
    const auto cacheBefore = Snapshot(QFile::decodeName(a->Folder));
    form->cmShowAccountsClick();
    VirtualStringTree* cache = form->VirtualTreeCache;
    const auto shown = [&] {
        QStringList subjects;
        for (VirtualNode* n = cache->GetFirst(); n; n = cache->GetNext(n))
            if (cache->GetNodeLevel(n) == 2 && cache->IsVisible(n))
                subjects << QString::fromUtf8(cache->GetNodeData<VTMessageData>(n)->Subject.trimmed());
        subjects.sort();
        return subjects.join(", ");
    };
    ASSERT_EQ(shown(), "html one, plain one, third one");

    TFindDialog* find = form->FindDialog;
    const auto search = [&](const QString& text) {
        ASSERT_TRUE(form->cmFindInCache->isEnabled());
        form->cmFindInCache->trigger();
        ASSERT_TRUE(find->isVisible());
        find->EditFindText->setText(text);
        find->ButtonFindNext->click();
        EXPECT_TRUE(WaitUntil([&] { return !find->isVisible(); }));
    };
    search(QStringLiteral("[Subject:html]"));
    EXPECT_EQ(shown(), "html one");
    EXPECT_EQ(status(1), "1 items found");
    EXPECT_EQ(status(2), "Searched string: [Subject:html]");
    // The message file's body is searched by the plain form.
    search(QStringLiteral("needle"));
    EXPECT_EQ(shown(), "plain one");
    search(QStringLiteral("Subject"));
    EXPECT_EQ(shown(), "html one, plain one, third one");
    EXPECT_EQ(Snapshot(QFile::decodeName(a->Folder)), cacheBefore) << "a search changes nothing in the cache";
}

} // namespace
