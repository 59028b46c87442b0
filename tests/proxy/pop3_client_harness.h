#pragma once
// Shared by the POP3 client tests: the application object, a bounded wait
// that runs the event loop, and an owner that records what the client tells
// it (the trace in the program's own "> command" / "< reply" form, the
// completions and the events in order).
#include "proxy/pop3_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <string>
#include <utility>
#include <vector>

inline void EnsureCoreApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "pop3_client_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// Runs the event loop until cond holds or ms pass; never a fixed sleep.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    QCoreApplication::processEvents();
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

struct Completion {
    TPop3Request rq;
    quint16 error;
    bool operator==(const Completion&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Completion& c)
{
    return os << RequestNames[c.rq] << "/" << c.error;
}

// Records what a client reports; binds every event.
struct ClientRecorder {
    std::vector<std::string> trace;    // OnDisplay lines
    std::vector<std::string> events;   // event names in order, with details
    std::vector<Completion> done;      // OnRequestDone
    std::vector<QByteArray> lines;     // message lines (LastResponse at OnMessageLine)
    std::function<void(TCustomPop3Cli*)> onMessageLine;  // extra behaviour for a test

    void bind(TCustomPop3Cli& c)
    {
        c.OnDisplay = [this](TCustomPop3Cli*, const QByteArray& m) { trace.push_back(m.toStdString()); };
        c.OnRequestDone = [this](TCustomPop3Cli*, TPop3Request rq, quint16 e) {
            done.push_back({rq, e});
            events.push_back(std::string("Done ") + RequestNames[rq] + " " + std::to_string(e));
        };
        c.OnStateChange = [this](TCustomPop3Cli* s) {
            events.push_back(std::string("State ") + ClientStateNames[s->State()]);
        };
        c.OnSessionConnected = [this](TCustomPop3Cli*, quint16 e) {
            events.push_back("SessionConnected " + std::to_string(e));
        };
        c.OnSessionClosed = [this](TCustomPop3Cli*, quint16 e) {
            events.push_back("SessionClosed " + std::to_string(e));
        };
        c.OnMessageBegin = [this](TCustomPop3Cli*) { events.push_back("MessageBegin"); };
        c.OnMessageEnd = [this](TCustomPop3Cli*) { events.push_back("MessageEnd"); };
        c.OnMessageLine = [this](TCustomPop3Cli* s) {
            lines.push_back(s->LastResponse());
            events.push_back("MessageLine");
            if (onMessageLine)
                onMessageLine(s);
        };
        c.OnHeaderEnd = [this](TCustomPop3Cli*) { events.push_back("HeaderEnd"); };
        c.OnListBegin = [this](TCustomPop3Cli*) { events.push_back("ListBegin"); };
        c.OnListEnd = [this](TCustomPop3Cli*) { events.push_back("ListEnd"); };
        c.OnListLine = [this](TCustomPop3Cli* s) {
            events.push_back("ListLine " + std::to_string(s->MsgNum()) + " "
                             + std::to_string(s->MsgSize()));
        };
        c.OnUidlBegin = [this](TCustomPop3Cli*) { events.push_back("UidlBegin"); };
        c.OnUidlEnd = [this](TCustomPop3Cli*) { events.push_back("UidlEnd"); };
        c.OnUidlLine = [this](TCustomPop3Cli* s) {
            events.push_back("UidlLine " + std::to_string(s->MsgNum()) + " "
                             + s->MsgUidl().toStdString());
        };
    }

    // Waits for the next completion and returns it.
    Completion next(std::size_t already, int ms = 5000)
    {
        if (!WaitUntil([&] { return done.size() > already; }, ms))
            return {pop3Custom, 0xFFFF};
        return done.at(already);
    }

    // The trace lines from index from on, one per line, for transcript checks.
    std::string transcript(std::size_t from = 0) const
    {
        std::string out;
        for (std::size_t i = from; i < trace.size(); ++i)
            out += trace[i] + "\n";
        return out;
    }

    std::vector<std::string> eventsOf(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0)
                out.push_back(e);
        return out;
    }
};
