// The one find dialog of the main window: searching a text pane down and up
// (case, whole words, no wrap past the end) and searching every cached file
// of the cache view, which hides the rows that do not hold the text. A
// search only reads.
#include "message_list_fixture.h"

#include "platform/file_attributes.h"
#include "ui/find_dialog.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

namespace {

using msglist::MessageListTest;

// Gives each test the window's single find dialog and the debug text pane that the pane searches
// run in.
class FindTest : public MessageListTest {
protected:
    void SetUp() override
    {
        MessageListTest::SetUp();
        find = form->FindDialog;
        pane = form->RichEditDebug;
    }
    // Panel 2 carries the dialog's answers, such as "Found" and "No more", and the cache search's
    // "Searched string: …".
    QString status() const { return form->StatusPanels[2]->text(); }
    // Sets the dialog's controls as the user sets them and presses Find Next.
    void findNext(const QString& text, bool down, bool matchCase = false, bool wholeWord = false)
    {
        // Every control is set on every call, so nothing from a previous step's options carries
        // over into the next one.
        find->EditFindText->setText(text);
        (down ? find->RadioDown : find->RadioUp)->setChecked(true);
        find->CheckBoxMatchCase->setChecked(matchCase);
        find->CheckBoxWholeWord->setChecked(wholeWord);
        find->ButtonFindNext->click();
    }
    // The found place as "start+length", or "none" with "No more".
    QString result() const
    {
        // Whether a search failed is read from the status, not the cursor, because a failed search
        // leaves the old selection in place. A selection from 4 to 7 gives "4+3".
        const QTextCursor c = pane->textCursor();
        if (status() == QStringLiteral("No more"))
            return QStringLiteral("none");
        return QStringLiteral("%1+%2").arg(c.selectionStart()).arg(c.selectionEnd() - c.selectionStart());
    }

    TFindDialog* find = nullptr;
    QPlainTextEdit* pane = nullptr;
};

// One press of Find Next: its text and options, and the result() string expected afterwards.
struct Step {
    QString text;
    bool down;
    bool matchCase;
    bool wholeWord;
    const char* found;
};

struct PaneCase {
    const char* name;
    const char* paneText;
    int caret;  // where the user left the caret
    std::vector<Step> steps;
};

TEST_F(FindTest, SearchesATextPaneDownAndUp)
{
    // For example, in "abc Abc abcd" with the caret at 12, searching up for "abc" finds 8+3, then
    // 0+3, skipping "Abc" at 4 because up compares exactly, and then finds nothing. In "first
    // line\nsecond line", "second" starts at 11.
    const PaneCase cases[] = {
        {"down ignores case unless asked", "abc Abc abcd", 0,
         {{"Abc", true, false, false, "0+3"}, {"Abc", true, true, false, "4+3"}, {"Abc", true, true, false, "none"}}},
        {"whole words only", "abc Abc abcd", 0,
         {{"abc", true, false, true, "0+3"}, {"abc", true, false, true, "4+3"}, {"abc", true, false, true, "none"}}},
        {"up compares exactly, options or not", "abc only", 8,
         {{"Abc", false, false, false, "none"}, {"abc", true, false, false, "none"}}},
        {"down with match case off finds it", "abc only", 0, {{"Abc", true, false, false, "0+3"}}},
        {"up from the selection's start, no wrap", "abc Abc abcd", 12,
         {{"abc", false, false, false, "8+3"}, {"abc", false, false, false, "0+3"},
          {"abc", false, false, false, "none"}}},
        {"down from the selection's end, no wrap", "one two one", 0,
         {{"one", true, false, false, "0+3"}, {"one", true, false, false, "8+3"},
          {"one", true, false, false, "none"}}},
        {"text across lines is found by line", "first line\nsecond line", 0, {{"second", true, false, false, "11+6"}}},
    };
    for (const PaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        pane->setPlainText(QString::fromUtf8(c.paneText));
        // The caret is placed before the dialog opens, and the first search starts from it.
        QTextCursor caret(pane->document());
        caret.setPosition(c.caret);
        pane->setTextCursor(caret);
        form->OpenFindDialog(pane);
        ASSERT_TRUE(find->isVisible());
        for (const Step& s : c.steps) {
            // Kept so that a failed step can be shown to leave both ends of the selection unmoved.
            const QTextCursor before = pane->textCursor();
            findNext(s.text, s.down, s.matchCase, s.wholeWord);
            EXPECT_EQ(result(), QString::fromLatin1(s.found)) << s.text.toStdString();
            if (QString::fromLatin1(s.found) == QStringLiteral("none")) {
                // Not found: the selection stays.
                EXPECT_EQ(pane->textCursor().selectionStart(), before.selectionStart());
                EXPECT_EQ(pane->textCursor().selectionEnd(), before.selectionEnd());
            } else {
                EXPECT_EQ(status(), "Found");
            }
        }
    }
}

TEST_F(FindTest, DialogControlsAndAGoneTarget)
{
    // A fresh dialog has empty text, so Find Next stays disabled until some text is typed, and the
    // direction defaults to down.
    EXPECT_FALSE(find->ButtonFindNext->isEnabled()) << "nothing to find yet";
    find->EditFindText->setText(QStringLiteral("x"));
    EXPECT_TRUE(find->ButtonFindNext->isEnabled());
    EXPECT_TRUE(find->RadioDown->isChecked());
    // A pane that went away while the dialog pointed at it is no target.
    auto* gone = new QPlainTextEdit(QStringLiteral("x x"), form.get());
    form->OpenFindDialog(gone);
    delete gone;
    // Seeds the status panel: if it still reads "before" after Find Next, no search ran and no
    // answer was shown.
    form->ShowStatus("before", nullptr, 2);
    find->ButtonFindNext->click();
    EXPECT_EQ(status(), "before");
    find->ButtonCancel->click();
    EXPECT_FALSE(find->isVisible());
    // Pointed at nothing, it searches nothing.
    form->OpenFindDialog(nullptr);
    find->ButtonFindNext->click();
    EXPECT_EQ(status(), "before");
}

// ---- the cache --------------------------------------------------------------------

class FindInCacheTest : public FindTest {
protected:
    void SetUp() override
    {
        FindTest::SetUp();
        // The folder path ends in a slash because message() appends file names to it directly.
        QDir(dir.path()).mkpath(QStringLiteral("Cache/pop.example.org/ann"));
        folder = QFile::encodeName(dir.filePath(QStringLiteral("Cache/pop.example.org/ann/")));
        // A server row with a user row under it, both named through Subject. The message rows go
        // under the user row.
        server = cache->AddChild(nullptr);
        cache->GetNodeData<VTMessageData>(server)->Subject = "pop.example.org";
        user = cache->AddChild(server);
        cache->GetNodeData<VTMessageData>(user)->Subject = "ann";
    }
    // A message row of the cache view with its files (none when empty).
    VirtualNode* message(const char* id, const QByteArray& header, const QByteArray& body)
    {
        VirtualNode* n = cache->AddChild(user);
        VTMessageData* d = cache->GetNodeData<VTMessageData>(n);
        d->Subject = id;
        d->HeaderPath = folder + "Hdr-" + id + ".txt";
        d->MessagePath = folder + "Msg-" + id + ".txt";
        // The row is marked HeaderCached whether or not the files below are actually written.
        d->State = HeaderCached;
        write(d->HeaderPath, header);
        write(d->MessagePath, body);
        return n;
    }
    static void write(const QByteArray& path, const QByteArray& bytes)
    {
        // Only a null QByteArray skips the file; an empty but non-null one would still create an
        // empty file.
        if (bytes.isNull())
            return;
        QFile f(QFile::decodeName(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QStringList visibleRows() const
    {
        QStringList out;
        // Only the user row's direct children are checked, and only the visible ones are listed.
        for (VirtualNode* n = cache->GetFirstChild(user); n; n = cache->GetNextSibling(n))
            if (cache->IsVisible(n))
                out << QString::fromLatin1(cache->GetNodeData<VTMessageData>(n)->Subject);
        return out;
    }

    QByteArray folder;
    VirtualNode* server = nullptr;
    VirtualNode* user = nullptr;
};

TEST_F(FindInCacheTest, ShowsOnlyTheRowsWhoseFileHoldsTheText)
{
    const QByteArray offer = "Subject: Special offer\r\nFrom: a@example.org\r\n\r\nbody\r\n";
    message("subject-hit", offer, offer);
    message("body-only", "Subject: Hello\r\n\r\n", "Subject: Hello\r\n\r\nour offer\r\n");
    // The subject is folded onto a second line, and the row has no message file, so its header
    // file is the one searched.
    message("folded", "Subject: Weekly\r\n\tOffer and offer\r\n\r\n", QByteArray());
    message("no-files", QByteArray(), QByteArray());
    // The message file is searched when there is one, else the header file.
    message("header-only", "Subject: an offer\r\n\r\n", QByteArray());
    // Records every file's bytes and attributes, so the final check shows the searches changed
    // neither.
    const auto before = [&] {
        std::map<QString, QByteArray> files;
        for (const QString& n : QDir(QFile::decodeName(folder)).entryList(QDir::Files)) {
            QFile f(QFile::decodeName(folder) + n);
            f.open(QIODevice::ReadOnly);
            files[n] = f.readAll() + "|" + QByteArray::number(FileGetAttr(QFile::encodeName(f.fileName())));
        }
        return files;
    };
    const auto files = before();
    // Focus starts on the server row; a search with hits clears it, while the search with no hits
    // at the end leaves it in place.
    cache->SetFocusedNode(server);

    form->cmFindInCacheClick();
    ASSERT_TRUE(find->isVisible());
    EXPECT_FALSE(find->RadioUp->isEnabled()) << "the cache is searched without a direction";
    EXPECT_EQ(find->Tag.cache, true);
    // The bracketed form looks only in the Subject header: "body-only" has "offer" only in its
    // body and is hidden, while the folded subject still matches, giving 3 hits.
    findNext(QStringLiteral("[Subject:offer]"), true);
    EXPECT_EQ(visibleRows(), QStringList({"subject-hit", "folded", "header-only"}));
    EXPECT_EQ(form->StatusPanels[1]->text(), "3 items found");
    EXPECT_EQ(status(), "Searched string: [Subject:offer]");
    EXPECT_EQ(cache->FocusedNode(), nullptr);
    EXPECT_TRUE(cache->Expanded(server) && cache->Expanded(user));
    // The dialog closes after the search; the direction comes back.
    ASSERT_TRUE(WaitUntil([&] { return !find->isVisible(); }));
    EXPECT_TRUE(find->RadioUp->isEnabled());

    // Any other text anywhere in the file, case respected.
    form->cmFindInCacheClick();
    // Unbracketed text matches anywhere in the searched file, so "body-only" shows again. "Offer"
    // with a capital O occurs only in the folded subject, leaving one row.
    findNext(QStringLiteral("offer"), true);
    EXPECT_EQ(visibleRows(), QStringList({"subject-hit", "body-only", "folded", "header-only"}));
    form->cmFindInCacheClick();
    findNext(QStringLiteral("Offer"), true);
    EXPECT_EQ(visibleRows(), QStringList({"folded"}));
    EXPECT_EQ(form->StatusPanels[1]->text(), "1 items found");

    // Nothing found: every message row hidden, the focus kept.
    cache->SetFocusedNode(user);
    form->cmFindInCacheClick();
    findNext(QStringLiteral("nowhere"), true);
    EXPECT_TRUE(visibleRows().isEmpty());
    EXPECT_EQ(form->StatusPanels[1]->text(), "0 items found");
    EXPECT_EQ(cache->FocusedNode(), user);
    // Compared against the snapshot taken before the first search, after four searches have run.
    EXPECT_EQ(before(), files) << "a search changes no file";
}

} // namespace
