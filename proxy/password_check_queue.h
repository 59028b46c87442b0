#pragma once
// Checks of local logins against an account's remote server run one at a
// time per account, in the order the sessions asked for them. After a check
// that did not grant the login, the account's next check waits, 2 s at
// first and twice as long after each further refusal, up to 60 s; a granted
// login starts afresh. So whoever reaches the local port cannot guess the
// remote password at network speed, nor make the remote server lock the
// user out. Time comes from the replaceable clock. GUI thread only.
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>

class PasswordCheckQueue : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint32_t kFirstWaitMs = 2000;
    static constexpr std::uint32_t kLongestWaitMs = 60000;
    // An account whose last refusal lies this far back starts afresh.
    static constexpr std::uint32_t kForgetAfterMs = 600000;
    // Accounts whose waits are kept at once; past this the one refused
    // longest ago is forgotten (only a flood of made-up logins gets here).
    static constexpr int kMaxAccounts = 1024;
    // While a check waits, the clock is looked at this often.
    static constexpr int kWakeMs = 100;

    enum class Result { Granted, Refused, NotChecked };
    // Ends a check; called exactly once, at once or later.
    using Done = std::function<void(Result)>;
    // A check; it runs from the event loop, never inside Enqueue.
    using Check = std::function<void(Done)>;

    explicit PasswordCheckQueue(QObject* parent = nullptr);

    // Queues a check of the account (any key naming it) for a session. A
    // session that is gone when its turn comes is passed over.
    void Enqueue(const QByteArray& account, QObject* session, Check check);
    // A login granted without a check (by the password the remote server
    // accepted before): the account's waits start afresh.
    void Granted(const QByteArray& account);

    // How long the account's next check must still wait; 0 when it may run.
    std::uint32_t WaitMs(const QByteArray& account) const;
    // Checks queued or running for the account.
    int Pending(const QByteArray& account) const;
    // Accounts whose state is kept.
    int AccountCount() const { return static_cast<int>(accounts_.size()); }

private:
    struct Waiting {
        QPointer<QObject> session;
        Check check;
    };
    struct Account {
        std::deque<Waiting> queue;
        bool running = false;
        std::uint32_t waitMs = 0;      // after the last refusal; 0 none
        std::uint32_t refusedTick = 0;
    };

    void Schedule();
    void Run();
    void Finished(const QByteArray& key, Result result);
    bool Idle(const Account& a) const;
    void Forget();

    QHash<QByteArray, Account> accounts_;
    QTimer wake_;
    bool runQueued_ = false;
};
