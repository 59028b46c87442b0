#pragma once
// The commands on messages against real peers: the main window offscreen
// with its local server on loopback, a private dovecot as the remote
// mailboxes, and Python's poplib as the mail client. Commands are given as
// the user gives them: the popup opens for the focused row and its item is
// chosen, or a tool button or menu item is pressed, all found by name.
#include "client_process.h"
#include "dovecot_fixture.h"
#include "e2e_support.h"
#include "ui/poll_support.h"

#include "proxy/pop3_server.h"

#include <QAction>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>

#include <map>

inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    *os << '"' << QByteArray(bytes).left(2000).replace("\r", "\\r").replace("\n", "\\n\n").toStdString() << '"';
}

// A message of the tests with its subject and body lines (LF line ends, as
// a delivery agent stores them).
inline QByteArray TestMail(const QByteArray& subject, const QByteArray& body = "Hello.\n")
{
    return "From: Sender <sender@example.org>\nTo: alice@example.net\nSubject: " + subject
        + "\nMessage-ID: <" + subject.toHex() + "@example.org>\n\n" + body;
}

class MessageCommandsTest : public PollWindowTest {
protected:
    void SetUp() override
    {
        PollWindowTest::SetUp();
        // The user reviews: nothing is downloaded before it is confirmed.
        form->RadioInteractive->setChecked(true);
        InteractiveMode = true;
    }
    void TearDown() override
    {
        if (form)
            form->SetServerActive(false);
        PollWindowTest::TearDown();
    }

    // Automatic mode: every message judged mail is downloaded.
    void automaticMode()
    {
        form->RadioAutomatic->setChecked(true);
        InteractiveMode = false;
    }

    // A private dovecot with these users (password: the name and "pw") and
    // their mailboxes.
    bool startDovecot(const std::map<QByteArray, std::vector<QByteArray>>& boxes)
    {
        std::vector<DovecotUser> users;
        for (const auto& [user, messages] : boxes)
            users.push_back({user, user + "pw"});
        QString why;
        dc = DovecotFixture::start(users, &why);
        if (!dc) {
            ADD_FAILURE() << why.toStdString();
            return false;
        }
        for (const auto& [user, messages] : boxes)
            if (!messages.empty() && !dc->seed(user, messages, &why)) {
                ADD_FAILURE() << why.toStdString();
                return false;
            }
        return true;
    }
    ClientCustomData* account(const QByteArray& user) { return addAccount(user, user + "pw", dc->port()); }

    // The local POP3 server on loopback at a free port.
    bool startLocalServer()
    {
        form->Pop3Server1->SrvAddr = QStringLiteral("127.0.0.1");
        form->EditServerPort->setText(QStringLiteral("0"));
        form->ButtonStartClick();
        localPort = form->Pop3Server1->ListeningPort();
        return localPort != 0;
    }
    QByteArray login(const QByteArray& user) const { return user + "#127.0.0.1:" + QByteArray::number(dc->port()); }

    // A poplib session through Tarnock that takes every message of the
    // mailbox (RETR, no DELE); what it received, in order.
    QList<QByteArray> fetchWithPoplib(const QByteArray& user)
    {
        const QString python = FindProgram("python3");
        if (python.isEmpty()) {
            ADD_FAILURE() << "python3 is needed";
            return {};
        }
        QTemporaryDir out;
        const ClientRun run =
            RunClient(python, {QStringLiteral(TARNOCK_SOURCE_DIR "/tests/proxy/scripts/pop3_fetch_all.py"),
                               QString::number(localPort), QString::fromUtf8(login(user)),
                               QString::fromUtf8(user + "pw"), out.path()});
        EXPECT_TRUE(run.finished && run.exitCode == 0) << run.output.constData();
        QList<QByteArray> got;
        for (int i = 1;; ++i) {
            const QString f = out.filePath(QStringLiteral("%1.eml").arg(i, 4, 10, QLatin1Char('0')));
            if (!QFile::exists(f))
                break;
            got << readFile(QFile::encodeName(f));
        }
        return got;
    }

    // Runs poplib's commands straight against dovecot (another mail client
    // of the same mailbox).
    void atDovecot(const QByteArray& user, const QStringList& commands)
    {
        const QString python = FindProgram("python3");
        ASSERT_FALSE(python.isEmpty());
        QStringList args = {QStringLiteral(TARNOCK_SOURCE_DIR "/tests/e2e/scripts/pop3_client.py"),
                            QString::number(dc->port()), QStringLiteral("user:") + QString::fromLatin1(user),
                            QStringLiteral("pass:") + QString::fromLatin1(user + "pw")};
        args += commands;
        args << QStringLiteral("quit");
        const ClientRun run = RunClient(python, args);
        ASSERT_TRUE(run.finished && run.exitCode == 0) << run.output.constData();
    }

    VirtualStringTree* tree() const { return form->VirtualTreeMessages; }
    QByteArray messageFile(const ClientCustomData* a, VirtualNode* n) const
    {
        return a->Folder + MessageFileName(data(n)->Uidl);
    }
    QByteArray headerFile(const ClientCustomData* a, VirtualNode* n) const
    {
        return a->Folder + HeaderFileName(data(n)->Uidl);
    }

    // The rows selected as the user selects them; the first is focused.
    void select(const QList<VirtualNode*>& rows)
    {
        VirtualStringTree* t = form->VirtualTreeMessages;
        t->ClearSelection();
        for (VirtualNode* n : rows)
            EXPECT_TRUE(t->SetSelected(n, true));
        t->SetFocusedNode(rows.isEmpty() ? nullptr : rows.first());
    }

    // An item of the message list's popup, chosen as the user chooses it:
    // false when the popup did not offer it.
    bool popupCommand(const char* name)
    {
        form->PageControl->setCurrentWidget(form->TabSheetMessages);
        form->PopupMessagesPopup();
        QAction* a = form->findChild<QAction*>(QString::fromLatin1(name));
        if (!a || !a->isVisible() || !a->isEnabled())
            return false;
        a->trigger();
        return true;
    }

    // Until the ad hoc job (or whatever else ran) has ended.
    bool waitUntilIdle(int timeoutMs = 20000)
    {
        return WaitUntil([this] { return !form->AdHocSessionActive() && form->CheckNetworkIdle(true); }, timeoutMs);
    }

    // The question or notice asked as the index-th, with its caption "Warning".
    void expectAsked(int index, const char* text, int flags) const
    {
        ASSERT_GT(asked.size(), index);
        EXPECT_EQ(asked[index].text, QString::fromLatin1(text));
        EXPECT_EQ(asked[index].caption, QStringLiteral("Warning"));
        EXPECT_EQ(asked[index].flags, flags);
    }

    QString status(int panel) const { return form->StatusPanels[panel]->text(); }
    QByteArray serverLog() const { return form->RichEditDebug->toPlainText().toLocal8Bit(); }

    // Every file below a folder with its bytes and attributes, to show what
    // a command left untouched.
    static std::map<QString, QByteArray> Snapshot(const QString& folder)
    {
        std::map<QString, QByteArray> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path] = readFile(QFile::encodeName(path)) + "|attributes="
                + QByteArray::number(FileGetAttr(QFile::encodeName(path)));
        }
        return files;
    }

    std::unique_ptr<DovecotFixture> dc;
    quint16 localPort = 0;
};
