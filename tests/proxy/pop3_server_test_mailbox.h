#pragma once
// A fixed mailbox served through the server component's events, the way the
// main window's handlers serve a cache folder: one user, one password, the
// messages below, a lock that can be refused.
#include "proxy/pop3_server.h"

#include <QByteArray>
#include <functional>
#include <utility>
#include <vector>

namespace pop3test {

inline std::vector<QByteArray> FixedMessages()
{
    return {
        // Lines that begin with dots must be stuffed on the wire.
        "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: dots\r\n\r\n"
        "line one\r\n.\r\n..two dots\r\n.leading dot\r\nlast\r\n",
        // No final line end: the wire adds one before the terminator.
        "From: carol@example.org\r\nSubject: no end\r\n\r\nbody without a final line end",
        // Only a header, no empty line.
        "From: dave@example.org\r\nSubject: header only\r\n",
        // Message text that looks like an error reply is still a message.
        "-ERR this text only looks like an error\r\nSubject: looks like an error\r\n\r\nbody\r\n",
        // 8-bit text and a long line.
        "From: erin@example.org\r\nSubject: 8 bit\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n"
            "caf\xe9 " + QByteArray(1500, 'x') + "\r\nend\r\n",
    };
}

inline QByteArray WithFinalLineEnd(const QByteArray& m)
{
    return m.endsWith("\r\n") ? m : m + "\r\n";
}

struct TestMailbox {
    std::vector<QByteArray> messages = FixedMessages();
    QByteArray user = "alice";
    QByteArray password = "secret";
    bool refuseLock = false;
    bool weakLock = false;  // for the server's WeakMaildropLock
    // Runs inside the lock event (Lock true) before it answers.
    std::function<void(TPop3Client*)> onLock;

    int connects = 0;
    int disconnects = 0;
    int locks = 0;
    int unlocks = 0;
    int rsets = 0;
    std::vector<QByteArray> events;  // event names in order
    std::vector<std::pair<TDebugType, QByteArray>> trace;
    QByteArray lastPassword;
    QList<std::int32_t> deletedAtRset;  // the session's DELE list when RSET came
    QList<std::int32_t> deletedAtQuit;  // and when QUIT came

    QByteArray Uidl(int n) const { return "uid-" + QByteArray::number(n) + "-x"; }
    int Count() const { return static_cast<int>(messages.size()); }
    bool Valid(int n) const { return n >= 1 && n <= Count(); }

    // The header and the first `lines` body lines, as the main window builds it.
    QByteArray Top(int n, int lines) const
    {
        QByteArray head = "+OK The header will follow now\r\n";
        const QByteArray text = messages[n - 1];
        QList<QByteArray> all = text.split('\n');
        if (text.endsWith('\n'))
            all.removeLast();
        int headerEnd = -1;
        for (int i = 0; i < all.size(); ++i) {
            QByteArray l = all[i];
            if (l.endsWith('\r'))
                l.chop(1);
            if (headerEnd >= 0 && i > headerEnd + lines)
                break;
            head += l + "\r\n";
            if (headerEnd < 0 && i > 0 && l.isEmpty())
                headerEnd = i;
        }
        return head;
    }

    void Bind(TPop3Server& s)
    {
        s.DebugMode = true;
        s.OnClientConnect = [this](TPop3Server*, TPop3Client*) {
            ++connects;
            events.push_back("connect");
        };
        s.OnClientDisconnect = [this](TPop3Server*, TPop3Client*) {
            ++disconnects;
            events.push_back("disconnect");
        };
        s.OnServerDebug = [this](TPop3Server*, TPop3Client*, TDebugType t, const QByteArray& text) {
            trace.emplace_back(t, text);
        };
        s.OnUsername = [this](TPop3Server*, TPop3Client*, const QByteArray& name, QByteArray& answer,
                              bool& shouldClose) {
            shouldClose = name != user;
            if (!shouldClose)
                answer = "+OK Hello, " + name;
        };
        s.OnPassword = [this](TPop3Server*, TPop3Client*, const QByteArray& pw, QByteArray& answer,
                              bool& shouldClose) {
            lastPassword = pw;
            shouldClose = pw != password;
            if (!shouldClose)
                answer = "+OK Welcome to Tarnock POP3 server";
        };
        s.OnLockMailbox = [this](TPop3Server*, TPop3Client* c, bool lock, QByteArray& answer,
                                 bool& shouldClose) {
            events.push_back(lock ? "lock" : "unlock");
            if (!lock) {
                ++unlocks;
                return;
            }
            ++locks;
            if (onLock)
                onLock(c);
            if (refuseLock) {
                answer = "-ERR Try later on, mailbox is processing messages now";
                shouldClose = true;
            }
        };
        s.OnCmdStat = [this](TPop3Server*, TPop3Client*, std::int32_t& count, std::int32_t& bytes) {
            count = Count();
            bytes = 0;
            for (const QByteArray& m : messages)
                bytes += static_cast<std::int32_t>(m.size());
        };
        s.OnCmdList = [this](TPop3Server*, TPop3Client*, std::int32_t n, std::int32_t& count,
                             std::int32_t& bytes) {
            if (n == 0) {
                count = Count();
                for (const QByteArray& m : messages)
                    bytes += static_cast<std::int32_t>(m.size());
            } else if (Valid(n)) {
                bytes = static_cast<std::int32_t>(messages[n - 1].size());
            }
        };
        s.OnCmdListDetail = [this](TPop3Server*, TPop3Client*, std::int32_t n, std::int32_t& bytes) {
            if (Valid(n))
                bytes = static_cast<std::int32_t>(messages[n - 1].size());
        };
        s.OnCmdUIDL = [this](TPop3Server*, TPop3Client*, std::int32_t n, QByteArray& uidl) {
            if (Valid(n))
                uidl = Uidl(n);
        };
        s.OnCmdUIDLDetail = [this](TPop3Server*, TPop3Client*, std::int32_t n, QByteArray& uidl) {
            uidl = Valid(n) ? Uidl(n) : QByteArray();
        };
        s.OnTop = [this](TPop3Server*, TPop3Client*, std::int32_t n, std::int32_t lines, QByteArray& head) {
            if (Valid(n))
                head = Top(n, lines);
        };
        s.OnCmdRetr = [this](TPop3Server*, TPop3Client*, std::int32_t n, QByteArray& msg, QByteArray&) {
            if (Valid(n))
                msg = messages[n - 1];
        };
        s.OnCmdDele = [this](TPop3Server*, TPop3Client*, std::int32_t n, QByteArray& answer) {
            if (!Valid(n))
                answer = "-ERR Wrong message number";
        };
        s.OnCmdRset = [this](TPop3Server*, TPop3Client* c, QByteArray&) {
            ++rsets;
            deletedAtRset = c->DeletedMessages;
            events.push_back("rset");
        };
        s.OnCmdQuit = [this](TPop3Server*, TPop3Client* c, QByteArray&) {
            events.push_back("quit");
            deletedAtQuit = c->DeletedMessages;
        };
    }

    bool TraceContains(const QByteArray& needle) const
    {
        for (const auto& t : trace)
            if (t.second.contains(needle))
                return true;
        return false;
    }
};

} // namespace pop3test
