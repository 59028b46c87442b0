// The main window's keys pressed as a person presses them, in the shown
// window: every key of every command reaches one command wherever the focus
// is (two holders of one key would make Qt run neither), and Ctrl+P polls.
#include "poll_support.h"

#include "platform/ui/file_dialog.h"
#include "reserved_port.h"
#include "ui/find_dialog.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QShortcutEvent>
#include <QTabWidget>
#include <QtTest/QTest>

#include <map>

namespace {

// Takes the shortcut events of the window's commands instead of running
// them, and notes who got each and whether Qt found the key ambiguous.
class ShortcutRecorder : public QObject {
public:
    struct Hit {
        QString owner;
        bool ambiguous;
    };
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Shortcut)
            return false;
        hits.push_back({watched->objectName(), static_cast<QShortcutEvent*>(event)->isAmbiguous()});
        return true;
    }
    std::vector<Hit> hits;
};

class WindowShortcutsTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        answer = IDNO;
        SetFileDialogAnswerer([](const FileDialogRequest&) { return QString(); });
        // A row, so that the poll and confirm commands are offered.
        // Nothing listens at its server: a poll of it fails at once.
        const quint16 port = ReservedPort();
        ASSERT_NE(port, 0);
        ASSERT_TRUE(addAccount("alice", "pw", port));
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        ASSERT_TRUE(WaitUntil([&] { return form->cmPoll->isEnabled() && form->cmConfirm->isEnabled(); }));
    }
    void TearDown() override
    {
        SetFileDialogAnswerer({});
        PollWindowTest::TearDown();
    }

    // The places the focus can be, on their pages.
    std::vector<std::pair<const char*, QWidget*>> places() const
    {
        return {{"message list", form->VirtualTreeMessages},
                {"cache view", form->VirtualTreeCache},
                {"rules tree", form->VirtualTree},
                {"server log", form->RichEditDebug},
                {"client log", form->RichEditClientDebug}};
    }
    bool focusOn(QWidget* w)
    {
        // A dialog a pane key opened goes first.
        if (form->FindDialog)
            form->FindDialog->hide();
        for (QWidget* page = w; page; page = page->parentWidget())
            if (form->PageControl->indexOf(page) >= 0)
                form->PageControl->setCurrentWidget(page);
        form->activateWindow();
        w->setFocus(Qt::OtherFocusReason);
        return WaitUntil([&] { return QApplication::focusWidget() == w; });
    }
    static void press(const QKeySequence& key)
    {
        const QKeyCombination k = key[0];
        QTest::keyClick(QApplication::focusWidget(), k.key(), k.keyboardModifiers());
    }
};

TEST_F(WindowShortcutsTest, EveryKeyReachesOneCommandWhereverTheFocusIs)
{
    ShortcutRecorder recorder;
    std::map<QKeySequence, QStringList> holders;
    for (QAction* a : form->findChildren<QAction*>()) {
        a->installEventFilter(&recorder);
        for (const QKeySequence& k : a->shortcuts())
            holders[k] << a->objectName();
    }
    for (QShortcut* s : form->findChildren<QShortcut*>())
        s->installEventFilter(&recorder);
    ASSERT_GT(holders.size(), 20u);

    // Where the owner matters: keys that several commands show.
    const std::map<std::pair<QString, QString>, QString> owner = {
        {{"message list", "Ctrl+P"}, "cmPoll"},     {{"cache view", "Ctrl+P"}, "cmPoll"},
        {{"rules tree", "Ctrl+P"}, "cmPoll"},       {{"server log", "Ctrl+P"}, "cmPoll"},
        {{"message list", "Ctrl+Y"}, "cmConfirm"},  {{"cache view", "Ctrl+Y"}, "cmConfirm"},
        {{"message list", "Ctrl+T"}, "cmSpamAbuse"}, {{"cache view", "Ctrl+T"}, "cmSpamAbuse2"},
        {{"message list", "Del"}, "cmWipeOut"},     {{"cache view", "Del"}, "cmWipeOut2"},
        {{"message list", "Return"}, "cmProperties"}, {{"cache view", "Return"}, "cmProperties2"},
        {{"message list", "Ctrl+F"}, "cmFontSelect"}, {{"rules tree", "Ctrl+F"}, "cmFontSelect"},
        {{"message list", "Ctrl+V"}, "cmAdvancedOptions"}, {{"message list", "Ctrl+Del"}, "cmDelete"},
        {{"message list", "Ctrl+B"}, "cmBreakOps"}, {{"client log", "Ctrl+B"}, "cmBreakOps"},
    };
    for (const auto& [where, widget] : places()) {
        for (const auto& [key, names] : holders) {
            const QString keyText = key.toString();
            SCOPED_TRACE(std::string(where) + ", " + keyText.toStdString() + " (" + names.join(',').toStdString()
                         + ")");
            ASSERT_TRUE(focusOn(widget));
            recorder.hits.clear();
            press(key);
            for (const ShortcutRecorder::Hit& h : recorder.hits)
                EXPECT_FALSE(h.ambiguous) << h.owner.toStdString() << " got it as an ambiguous key";
            EXPECT_LE(recorder.hits.size(), 1u);
            const auto it = owner.find({QString::fromLatin1(where), keyText});
            if (it != owner.end()) {
                ASSERT_EQ(recorder.hits.size(), 1u);
                EXPECT_EQ(recorder.hits[0].owner, it->second);
            }
        }
    }
}

TEST_F(WindowShortcutsTest, CtrlPPollsAndCtrlYConfirmsFromTheMessageListAndTheLog)
{
    for (const auto& [where, widget] : places()) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(WaitUntil([&] { return form->CheckNetworkIdle(true) && !PollPassEnded && !ImmediatePoll; }));
        ASSERT_TRUE(focusOn(widget));
        press(QKeySequence(Qt::CTRL | Qt::Key_P));
        EXPECT_TRUE(ImmediatePoll) << "the poll command ran";

        ASSERT_TRUE(WaitUntil([&] { return form->CheckNetworkIdle(true) && !PollPassEnded && !ImmediatePoll; }));
        ASSERT_TRUE(focusOn(widget));
        form->StatusPanels[2]->clear();
        press(QKeySequence(Qt::CTRL | Qt::Key_Y));
        EXPECT_EQ(form->StatusPanels[2]->text(), QStringLiteral("Nothing to confirm")) << "the confirm command ran";
    }
}

} // namespace
