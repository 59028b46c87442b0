#include "proxy/login_check.h"

#include "proxy/header_intake.h"
#include "proxy/pop3_client.h"

namespace {
// Any answer other than "+" (the client's code for it).
constexpr quint16 kErrAnswer = 500;
// The cause goes back to the mail client on one reply line.
constexpr qsizetype kLongestCause = 200;

// The outcome of a "-" answer to USER or PASS. Its response code (RFC 2449:
// "-ERR [CODE/DETAIL] text", detail that is not known ignored) says when
// the server refused for another reason than the credentials: IN-USE and
// LOGIN-DELAY (RFC 2449), SYS/TEMP and SYS/PERM (RFC 3206). AUTH, no code
// and a code not known (which a client ignores) leave a wrong password.
RemoteLoginCheck::Outcome RefusalOutcome(const QByteArray& reply)
{
    constexpr qsizetype open = 6;  // after "-ERR ["
    const qsizetype close = reply.indexOf(']', open);
    if (!reply.startsWith("-ERR [") || close < 0)
        return RemoteLoginCheck::Refused;
    const QByteArray code = reply.mid(open, close - open);
    const qsizetype slash = code.indexOf('/');
    const QByteArray level = (slash < 0 ? code : code.left(slash)).toUpper();
    if (level == "IN-USE" || level == "LOGIN-DELAY" || level == "SYS")
        return RemoteLoginCheck::Declined;
    return RemoteLoginCheck::Refused;
}
} // namespace

RemoteLoginCheck::RemoteLoginCheck(QObject* parent, TransportFactory factory)
    : QObject(parent), cli_(new TPop3Cli(this, std::move(factory)))
{
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &RemoteLoginCheck::Deadline);
    cli_->OnRequestDone = [this](TCustomPop3Cli*, TPop3Request rq, quint16 error) {
        RequestDone(rq, error);
    };
}

RemoteLoginCheck::~RemoteLoginCheck()
{
    cli_->OnRequestDone = nullptr;
}

const char* RemoteLoginCheck::OutcomeText(Outcome outcome)
{
    switch (outcome) {
    case Pending: return "pending";
    case Accepted: return "accepted";
    case Refused: return "refused";
    case Unreachable: return "not reachable";
    case TimedOut: return "timed out";
    case Declined: return "refused, not for the password";
    }
    return "?";
}

QByteArray RemoteLoginCheck::NotGrantedReply(Outcome outcome, const QByteArray& server, const QByteArray& port,
                                             const QByteArray& reason)
{
    QByteArray cause = reason.startsWith("-ERR ") ? reason.mid(5) : reason;
    // The server's own words, its response code first: outside input, so
    // one bounded line.
    if (outcome == Declined)
        return "-ERR " + SingleLineValue(cause.left(kLongestCause));
    if (outcome != Unreachable && outcome != TimedOut)
        return QByteArray();
    if (cause.isEmpty())
        cause = OutcomeText(outcome);
    return "-ERR [SYS/TEMP] Cannot check the password with " + SingleLineValue(server.left(kLongestCause))
        + " port " + SingleLineValue(port.left(kLongestCause)) + ": " + SingleLineValue(cause.left(kLongestCause));
}

void RemoteLoginCheck::Start(const QByteArray& host, const QByteArray& port, const QByteArray& user,
                             const QByteArray& password)
{
    if (started_)
        return;
    started_ = true;
    cli_->SetHost(QString::fromLatin1(host));
    cli_->SetPort(QString::fromLatin1(port));
    cli_->SetUserName(user);
    cli_->SetPassWord(password);
    cli_->SetTimeout(timeoutMs_);
    deadline_.start(timeoutMs_);
    try {
        cli_->Connect();
    } catch (const Pop3Exception& e) {
        const QByteArray reason = e.Message();
        QMetaObject::invokeMethod(
            this,
            [this, reason] {
                Decide(Unreachable, reason);
                Finish();
            },
            Qt::QueuedConnection);
    }
}

RemoteLoginCheck::Outcome RemoteLoginCheck::FailureOutcome(quint16 error) const
{
    if (error == wsock::TimedOut)
        return TimedOut;
    // A "-" answer on an open connection is the server saying no.
    if (error == kErrAnswer && cli_->Connected())
        return Refused;
    return Unreachable;
}

void RemoteLoginCheck::RequestDone(int request, quint16 error)
{
    QPointer<RemoteLoginCheck> self(this);
    try {
        switch (request) {
        case pop3Connect:
            if (error) {
                Decide(FailureOutcome(error), cli_->ErrorMessage());
                if (self)
                    Finish();
                return;
            }
            cli_->User();
            return;
        case pop3User:
        case pop3Pass:
            if (error) {
                Outcome o = FailureOutcome(error);
                if (o == Refused)
                    o = RefusalOutcome(cli_->ErrorMessage());
                Decide(o, cli_->ErrorMessage());
                if (!self)
                    return;
                if (o == Refused || o == Declined)
                    SignOff();
                else
                    Finish();
                return;
            }
            if (request == pop3User) {
                cli_->Pass();
                return;
            }
            Decide(Accepted, QByteArray());
            if (self)
                SignOff();
            return;
        case pop3Quit:
            Finish();
            return;
        default:
            return;
        }
    } catch (const Pop3Exception& e) {
        if (!self)
            return;
        Decide(Unreachable, e.Message());
        if (self)
            Finish();
    }
}

void RemoteLoginCheck::SignOff()
{
    try {
        cli_->Quit();
    } catch (const Pop3Exception&) {
        Finish();
    }
}

void RemoteLoginCheck::Decide(Outcome outcome, const QByteArray& reason)
{
    if (outcome_ != Pending)
        return;
    outcome_ = outcome;
    // A server may repeat what it was sent; the reason goes into the log.
    reason_ = WithoutSecret(reason, cli_->PassWord());
    if (OnDecided) {
        const auto handler = OnDecided;
        handler(this);
    }
}

void RemoteLoginCheck::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    deadline_.stop();
    if (deleteWhenFinished_)
        deleteLater();
}

void RemoteLoginCheck::Deadline()
{
    QPointer<RemoteLoginCheck> self(this);
    Decide(TimedOut, "-ERR The remote server did not answer in time");
    if (!self)
        return;
    cli_->OnRequestDone = nullptr;
    cli_->Abort();
    Finish();
}

void RemoteLoginCheck::DeleteWhenFinished()
{
    deleteWhenFinished_ = true;
    OnDecided = nullptr;
    if (finished_)
        deleteLater();
}
