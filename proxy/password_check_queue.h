#pragma once
// Checks of local logins against an account's remote server run one at a
// time per account, in the order the sessions asked for them. After a check
// that did not grant the login, the next check of the account from the same
// address waits, 2 s at first and twice as long after each further refusal,
// up to 60 s; a login granted from that address starts afresh. Checks from
// other addresses are not held by these waits: wrong passwords from one
// address do not delay the mail client at another. So whoever reaches the
// local port cannot guess the remote password at network speed from an
// address, nor make the remote server lock the user out. Time comes from the
// replaceable clock. GUI thread only.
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
    // An address whose last refusal for an account lies this far back
    // starts afresh.
    static constexpr std::uint32_t kForgetAfterMs = 600000;
    // Waits (address and account) kept at once; past this the one refused
    // longest ago is forgotten (only a flood of made-up logins gets here).
    static constexpr int kMaxWaits = 1024;
    // While a check waits, the clock is looked at this often.
    static constexpr int kWakeMs = 100;

    enum class Result { Granted, Refused, NotChecked };
    // Ends a check; called exactly once, at once or later.
    using Done = std::function<void(Result)>;
    // A check; it runs from the event loop, never inside Enqueue.
    using Check = std::function<void(Done)>;

    explicit PasswordCheckQueue(QObject* parent = nullptr);

    // Queues a check of the account (any key naming it) for a session that
    // asks from the address. A session that is gone when its turn comes is
    // passed over.
    void Enqueue(const QByteArray& account, const QByteArray& address, QObject* session, Check check);
    // A login granted without a check (by the password the remote server
    // accepted before): the waits of the account from the address start
    // afresh.
    void Granted(const QByteArray& account, const QByteArray& address);

    // How long the account's next check from the address must still wait;
    // 0 when it may run.
    std::uint32_t WaitMs(const QByteArray& account, const QByteArray& address) const;
    // Checks queued or running for the account.
    int Pending(const QByteArray& account) const;
    // Waits kept (address and account).
    int WaitCount() const { return static_cast<int>(waits_.size()); }

private:
    struct Waiting {
        QByteArray address;
        QPointer<QObject> session;
        Check check;
    };
    struct Account {
        std::deque<Waiting> queue;
        bool running = false;
    };
    struct Wait {
        std::uint32_t waitMs = 0;  // after the last refusal
        std::uint32_t refusedTick = 0;
    };

    static QByteArray WaitKey(const QByteArray& account, const QByteArray& address);
    void Schedule();
    void Run();
    void Finished(const QByteArray& account, const QByteArray& address, Result result);
    void Forget();

    // Accounts with checks queued or running.
    QHash<QByteArray, Account> accounts_;
    // Addresses refused for an account, by WaitKey.
    QHash<QByteArray, Wait> waits_;
    QTimer wake_;
    bool runQueued_ = false;
};
