// The local POP3 server fed a mail client's bytes (fuzz_targets.h).
#include "fuzz_input.h"
#include "fuzz_targets.h"

#include "fake_transport.h"
#include "qt_app.h"

#include "proxy/account_table.h"
#include "proxy/cache_store.h"
#include "proxy/header_intake.h"
#include "proxy/mailbox_listing.h"
#include "proxy/pop3_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

namespace {

const QByteArray kPassword = "secret";
// A status line holds at most the echo of a command line and our own words.
constexpr qsizetype kMaxStatusLine = kPop3MaxCommandLine + 128;
// The stream repeated is kept a little past the bound on commands waiting.
constexpr qsizetype kMaxRepeated = kPop3MaxUnhandledInput + 96 * 1024;
// The client goes once this much came back: a repeated stream of RETRs
// would otherwise spend minutes of one run on the same replies.
constexpr qint64 kMaxRead = 16 * 1024 * 1024;

// The messages served: the test peers' mails, one whose lines look like
// replies and terminators, and one large enough that a few RETRs fill the
// output bound.
QList<QByteArray> MailboxMessages()
{
    QList<QByteArray> messages;
    for (const char* name : {"plain.eml", "dots.eml", "no-final-newline.eml", "header-only.eml"}) {
        QFile f(QStringLiteral(TARNOCK_SOURCE_DIR "/tests/peers/mail/") + QLatin1String(name));
        if (f.open(QIODevice::ReadOnly))
            messages.append(f.readAll());
    }
    messages.append("-ERR not an error\r\nSubject: replies\r\n\r\n+OK\r\n.\r\n..\r\n.x\r\n");
    QByteArray large = "From: big@example.org\r\nSubject: large\r\n\r\n";
    while (large.size() < 300 * 1024)
        large += ".a line of the large message, some text to fill the line to about seventy\r\n";
    messages.append(large);
    return messages;
}

// A cache folder holding the messages as a poll leaves them, in order.
struct ServedFolder {
    QTemporaryDir dir;
    QByteArray folder;
    QList<QByteArray> messages = MailboxMessages();

    ServedFolder()
    {
        folder = QFile::encodeName(dir.path()) + '/';
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QByteArray path = folder + MessageFileName("uid-" + QByteArray::number(i + 1));
            QFile f(QFile::decodeName(path));
            if (f.open(QIODevice::WriteOnly))
                f.write(messages[i]);
            f.close();
            const timespec times[2] = {{1000000000 + i, 0}, {1000000000 + i, 0}};
            ::utimensat(AT_FDCWD, path.constData(), times, 0);
        }
    }
};

ServedFolder& Folder()
{
    static ServedFolder folder;
    return folder;
}

// The session's mailbox, as the main window's handlers keep it.
struct Session {
    QList<ServedEntry> served;
    bool granted = false;
};

Session* SessionOf(const TPop3Client* client)
{
    return client ? static_cast<Session*>(client->Tag) : nullptr;
}

const ServedEntry* Entry(const TPop3Client* client, std::int32_t n)
{
    const Session* s = SessionOf(client);
    if (!s || !s->granted || n < 1 || n > s->served.size())
        return nullptr;
    return &s->served[n - 1];
}

QByteArray ReadServed(const ServedEntry& entry)
{
    QByteArray path;
    QByteArray text;
    if (!MessageFilePath(Folder().folder, entry, &path) || !ReadWholeFile(path, &text))
        throw std::runtime_error("Cannot open file");
    return text;
}

// The lines of a reply ended by CR LF each; false when a line feed comes
// without a carriage return before it, or the last line has no end.
bool SplitCrLf(const QByteArray& reply, QList<QByteArray>& lines)
{
    lines = reply.split('\n');
    if (!lines.last().isEmpty())
        return false;
    lines.removeLast();
    for (QByteArray& l : lines) {
        if (!l.endsWith('\r'))
            return false;
        l.chop(1);
    }
    return !lines.isEmpty();
}

// The lines of a text as TOP cuts them: at CR, LF or CR LF.
QList<QByteArray> TopLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        lines.append(text.mid(pos, end - pos));
        pos = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// A text as it goes on the wire as a message: lines ended at LF (a CR
// before it dropped), each ended with CR LF.
QByteArray WireText(const QByteArray& text)
{
    QByteArray out;
    for (const QByteArray& line : CompleteLines(text.endsWith('\n') ? text : text + '\n'))
        out += line + "\r\n";
    return out;
}

// The message a command's plain number argument names, or -1.
qsizetype NamedMessage(const QByteArray& command, qsizetype count)
{
    const QList<QByteArray> words = command.split(' ');
    if (words.size() < 2 || words[1].isEmpty())
        return -1;
    for (char c : words[1])
        if (c < '0' || c > '9')
            return -1;
    bool ok = false;
    const qsizetype n = words[1].toLongLong(&ok);
    return ok && n >= 1 && n <= count ? n - 1 : -1;
}

std::string CheckMultiLine(const QByteArray& command, const QByteArray& word, const QByteArray& status,
                           const QList<QByteArray>& data, const QList<QByteArray>& messages)
{
    const qsizetype named = NamedMessage(command, messages.size());
    if (word == "RETR") {
        QByteArray text;
        for (const QByteArray& l : data)
            text += l + "\r\n";
        for (qsizetype i = 0; i < messages.size(); ++i) {
            if (WireText(messages[i]) != text || (named >= 0 && named != i))
                continue;
            if (status != "+OK " + QByteArray::number(messages[i].size()) + " octets")
                return "a RETR reply's status line does not give the message's size";
            return {};
        }
        return "a RETR reply's data is not the message asked for";
    }
    if (word == "TOP") {
        for (qsizetype i = 0; i < messages.size(); ++i) {
            const QList<QByteArray> lines = TopLines(messages[i]);
            if ((named < 0 || named == i) && data.size() <= lines.size() && lines.mid(0, data.size()) == data)
                return {};
        }
        return "a TOP reply's data is not the beginning of the message asked for";
    }
    if (word == "LIST" || word == "UIDL") {
        for (qsizetype i = 0; i < data.size(); ++i) {
            const QByteArray value = word == "LIST" ? QByteArray::number(messages.value(i).size())
                                                    : "uid-" + QByteArray::number(i + 1);
            if (data[i] != QByteArray::number(i + 1) + ' ' + value)
                return "a listing line is not the mailbox's";
        }
        return {};
    }
    return "a multi-line reply to " + word.toStdString();
}

// One write of the server: a whole, well-formed reply to the command line.
std::string CheckReply(const QByteArray& reply, const QByteArray& command, const QList<QByteArray>& messages)
{
    QList<QByteArray> lines;
    if (!SplitCrLf(reply, lines))
        return "a reply whose lines do not each end with CR LF";
    const QByteArray& status = lines.first();
    if (status.contains('\r') || status.size() > kMaxStatusLine)
        return "a status line with a carriage return or longer than its bound";
    const bool ok = status == "+OK" || status.startsWith("+OK ");
    if (!ok && status != "-ERR" && !status.startsWith("-ERR "))
        return "a reply that begins with neither +OK nor -ERR";
    // The command word ends at a blank or a carriage return (a line may
    // end with one more than its line end takes).
    qsizetype wordEnd = 0;
    while (wordEnd < command.size() && command[wordEnd] != ' ' && command[wordEnd] != '\r')
        ++wordEnd;
    const QByteArray word = command.left(wordEnd).toUpper();
    const bool hasArgument = command.indexOf(' ') >= 0;
    if (lines.size() == 1) {
        if (ok && (word == "RETR" || word == "TOP"))
            return "a single-line +OK to " + word.toStdString();
        if (ok && (word == "LIST" || word == "UIDL") && !hasArgument)
            return "a single-line +OK to a listing";
        return {};
    }
    if (!ok)
        return "a multi-line -ERR reply";
    if (lines.last() != ".")
        return "a multi-line reply not ended by \".\"";
    QList<QByteArray> data;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        if (l.startsWith('.') && !l.startsWith(".."))
            return "a data line that begins with an unstuffed dot";
        data.append(l.startsWith('.') ? l.mid(1) : l);
    }
    if ((word == "LIST" || word == "UIDL") && NamedMessage(command, messages.size()) >= 0
        && command.count(' ') == 1)
        return "a multi-line reply to a listing of one message";
    return CheckMultiLine(command, word, status, data, messages);
}

// Checks each write of the server as it comes, against the last command line
// it took: a long session keeps no reply.
class ReplyCheck {
public:
    explicit ReplyCheck(const QList<QByteArray>& messages) : messages_(messages) {}

    void Command(const QByteArray& line)
    {
        ++events;
        command_ = line;
    }
    void Reply(const QByteArray& bytes, qint64 unsentBefore)
    {
        ++events;
        written += bytes.size();
        if (!wrong.empty())
            return;
        if (unsentBefore > kPop3MaxUnsentOutput) {
            wrong = "a reply written while more than the output bound waited unsent";
            return;
        }
        if (!greeted_) {
            QList<QByteArray> lines;
            if (!bytes.startsWith("+OK ") || !SplitCrLf(bytes, lines) || lines.size() != 1)
                wrong = "the first write is not the greeting";
            greeted_ = true;
            return;
        }
        wrong = CheckReply(bytes, command_, messages_);
        if (!wrong.empty())
            wrong += " (to \"" + command_.left(80).toStdString() + "\")";
    }

    // A fault a handler saw.
    void Fault(const std::string& what)
    {
        if (wrong.empty())
            wrong = what + " (to \"" + command_.left(80).toStdString() + "\")";
    }

    std::size_t events = 0;
    qint64 written = 0;
    std::string wrong;  // the first fault seen

private:
    const QList<QByteArray>& messages_;
    QByteArray command_;
    bool greeted_ = false;
};

class RecordingTransport : public FakeTransport {
public:
    RecordingTransport(ReplyCheck& check, bool countUnsent) : check_(check), count_(countUnsent) {}
    void write(const QByteArray& bytes) override
    {
        // Checked, not kept: FakeTransport's copy would grow without end.
        check_.Reply(bytes, unsent);
        if (count_)
            unsent += bytes.size();
    }

private:
    ReplyCheck& check_;
    bool count_;
};

// Runs posted events until a round shows nothing new.
void Settle(const ReplyCheck& check)
{
    for (std::size_t before = check.events + 1; before != check.events;) {
        before = check.events;
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The handlers of the main window's server over the fixed cache folder
// (the parts that show rows and write logs left out). Logins of any
// account reach the one folder; a QUIT keeps the messages, so every input
// meets the same mailbox.
void Bind(TPop3Server& s, Session& session, const FuzzInput& in, ReplyCheck& check)
{
    const AccountSettings settings{Folder().folder, '#'};
    s.DebugMode = true;
    s.DelayAfterCmd = 0;
    s.WeakMaildropLock = in.has('W');
    s.OnServerDebug = [&check](TPop3Server*, TPop3Client*, TDebugType type, const QByteArray& text) {
        if (type == dtFromUser)
            check.Command(text);
    };
    s.OnUsername = [settings](TPop3Server*, TPop3Client*, const QByteArray& name, QByteArray& answer,
                              bool& shouldClose) {
        if (AccountTable::ParseLogin(name, settings, nullptr) != S_OK) {
            shouldClose = true;
            return;
        }
        answer = "+OK Hello, " + SingleLineValue(name);
    };
    const bool grantAtOnce = in.has('p');
    s.OnPassword = [settings, grantAtOnce, &session](TPop3Server*, TPop3Client* c, const QByteArray& password,
                                                     QByteArray& answer, bool& shouldClose) {
        if (AccountTable::ParseLogin(c->Username, settings, nullptr) != S_OK) {
            shouldClose = true;
            return;
        }
        const auto grant = [&session, c](QByteArray& reply) {
            c->Tag = &session;
            reply = "+OK Welcome to Tarnock POP3 server";
        };
        if (grantAtOnce && password == kPassword) {
            grant(answer);
            return;
        }
        // The remote server is asked; its answer comes from the event loop.
        c->DeferPassword();
        QPointer<TPop3Client> client(c);
        const bool accepted = password == kPassword;
        QMetaObject::invokeMethod(qApp, [client, accepted, grant] {
            if (!client || client->Disconnected())
                return;
            QByteArray reply;
            if (accepted)
                grant(reply);
            client->ResumePassword(reply, !accepted);
        }, Qt::QueuedConnection);
    };
    const bool busy = in.has('K');
    s.OnLockMailbox = [busy, &s](TPop3Server*, TPop3Client* c, bool lock, QByteArray& answer, bool& shouldClose) {
        Session* session = SessionOf(c);
        if (!lock || !session)
            return;
        if (busy && !s.WeakMaildropLock) {
            answer = "-ERR Try later on, mailbox is processing messages now";
            shouldClose = true;
            return;
        }
        session->granted = true;
        // A weak lock of a busy mailbox serves no data.
        if (!busy)
            session->served = BuildServedList(Folder().folder);
    };
    const auto total = [](const Session* session) {
        qint64 t = 0;
        for (const ServedEntry& e : session->served)
            t += e.size;
        return static_cast<std::int32_t>(t);
    };
    s.OnCmdStat = [total](TPop3Server*, TPop3Client* c, std::int32_t& count, std::int32_t& bytes) {
        if (const Session* session = SessionOf(c); session && session->granted) {
            count = static_cast<std::int32_t>(session->served.size());
            bytes = total(session);
        }
    };
    s.OnCmdList = [total](TPop3Server*, TPop3Client* c, std::int32_t n, std::int32_t& count, std::int32_t& bytes) {
        const Session* session = SessionOf(c);
        if (n == 0 && session && session->granted) {
            count = static_cast<std::int32_t>(session->served.size());
            bytes = total(session);
        } else if (const ServedEntry* e = Entry(c, n)) {
            bytes = static_cast<std::int32_t>(e->size);
        }
    };
    s.OnCmdListDetail = [](TPop3Server*, TPop3Client* c, std::int32_t n, std::int32_t& bytes) {
        if (const ServedEntry* e = Entry(c, n))
            bytes = static_cast<std::int32_t>(e->size);
    };
    s.OnCmdUIDL = [](TPop3Server*, TPop3Client* c, std::int32_t n, QByteArray& uidl) {
        if (const ServedEntry* e = Entry(c, n))
            uidl = e->id;
    };
    s.OnCmdUIDLDetail = [](TPop3Server*, TPop3Client* c, std::int32_t n, QByteArray& uidl) {
        const ServedEntry* e = Entry(c, n);
        uidl = e ? e->id : QByteArray();
    };
    // A TOP said to leave no line out marks the message delivered, as a
    // RETR does: it must hold all of the message's lines.
    s.OnTop = [&check](TPop3Server*, TPop3Client* c, std::int32_t n, std::int32_t lines, QByteArray& head) {
        const ServedEntry* e = Entry(c, n);
        if (!e)
            return;
        const QByteArray message = ReadServed(*e);
        bool whole = false;
        head = TopOfMessage(message, lines, &whole);
        if (whole != (CompleteLines(head).mid(1) == TopLines(message)))
            check.Fault(whole ? "a TOP that left lines out counts as the whole message"
                              : "a TOP that gave the whole message does not count as it");
    };
    s.OnCmdRetr = [](TPop3Server*, TPop3Client* c, std::int32_t n, QByteArray& msg, QByteArray&) {
        if (const ServedEntry* e = Entry(c, n))
            msg = ReadServed(*e);
    };
    s.OnCmdDele = [](TPop3Server*, TPop3Client* c, std::int32_t n, QByteArray& answer) {
        if (!Entry(c, n))
            answer = "-ERR Wrong message number";
    };
}

} // namespace

std::string FuzzPop3Server(const std::uint8_t* data, std::size_t size)
{
    EnsureCoreApplication();
    FuzzInput in(data, size);
    in.Repeat(kMaxRepeated);
    ReplyCheck check(Folder().messages);
    Session session;
    {
        TPop3Server server;
        Bind(server, session, in, check);
        const qint64 drainEvery = in.number('B', 1);
        auto* transport = new RecordingTransport(check, in.has('B'));
        transport->acceptConnect();
        QPointer<TPop3Client> client = server.AcceptTransport(transport);
        if (!client)
            return "a connection was refused";
        Settle(check);
        qint64 piece = 0;
        for (const QByteArray& bytes : in.pieces()) {
            if (!client || client->Disconnected() || check.written > kMaxRead)
                break;
            transport->send(bytes);
            Settle(check);
            if (client && (drainEvery <= 1 || ++piece % drainEvery == 0)) {
                transport->drain();
                Settle(check);
            }
        }
        // The network takes what is left, which lets waiting lines run.
        while (client && !client->Disconnected() && transport->unsent > 0 && check.written <= kMaxRead) {
            transport->drain();
            Settle(check);
        }
        if (client && !client->Disconnected())
            transport->drop(0);
        Settle(check);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return check.wrong;
}
