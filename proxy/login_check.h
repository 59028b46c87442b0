#pragma once
// Asks an account's remote POP3 server whether it accepts a user name and
// password (USER, PASS, QUIT), so that the local server hands a mailbox only
// to someone who knows the remote password. Runs on the event loop without
// blocking; the whole check is bounded by a time-out.
#include "platform/transport.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

class TPop3Cli;

class RemoteLoginCheck : public QObject {
    Q_OBJECT
public:
    // The remote server gets this long for the whole check, and each of its
    // replies as long; a server that says nothing meanwhile refuses.
    static constexpr int kDefaultTimeoutMs = 30000;

    // Declined: the server refused the login for a reason of its own that a
    // response code names (the mailbox in use, a login too soon after the
    // last one, a fault of its system), not for the password.
    enum Outcome { Pending, Accepted, Refused, Unreachable, TimedOut, Declined };

    explicit RemoteLoginCheck(QObject* parent = nullptr, TransportFactory factory = {});
    ~RemoteLoginCheck() override;

    void SetTimeout(int ms) { timeoutMs_ = ms; }

    // Starts the check; the outcome comes later (never inside this call).
    void Start(const QByteArray& host, const QByteArray& port, const QByteArray& user,
               const QByteArray& password);

    Outcome outcome() const { return outcome_; }
    bool Decided() const { return outcome_ != Pending; }
    // The remote session is over (signed off, refused to connect, or dropped).
    bool Finished() const { return finished_; }
    // Why the login was not accepted: the server's reply or the network
    // error. Never holds the password.
    const QByteArray& Reason() const { return reason_; }

    // Raised once, from the event loop, when the outcome is known.
    std::function<void(RemoteLoginCheck*)> OnDecided;

    // Frees the check once its remote session is over (at once when it is),
    // so that a decided check still signs off politely.
    void DeleteWhenFinished();

    // Readable name of an outcome, for log lines.
    static const char* OutcomeText(Outcome outcome);

    // What the mail client is told when its login was not granted: empty
    // when the server refused the password (the usual reply stands); when
    // the server declined, its own reply with its response code; when the
    // server could not be asked, a temporary failure with the cause. In the
    // last two the mail client keeps the password.
    static QByteArray NotGrantedReply(Outcome outcome, const QByteArray& server, const QByteArray& port,
                                      const QByteArray& reason);

private:
    void RequestDone(int request, quint16 error);
    void Decide(Outcome outcome, const QByteArray& reason);
    void Finish();
    void SignOff();
    void Deadline();
    Outcome FailureOutcome(quint16 error) const;

    TPop3Cli* cli_;
    QTimer deadline_;
    int timeoutMs_ = kDefaultTimeoutMs;
    Outcome outcome_ = Pending;
    QByteArray reason_;
    bool started_ = false;
    bool finished_ = false;
    bool deleteWhenFinished_ = false;
};
