#pragma once
// Checks of local logins against a remote mailbox run one at a time per
// mailbox, in the order the sessions asked for them, those from addresses
// that logged in to the mailbox before the others. After a check that did not grant the login,
// the next check of the mailbox from the same address waits, 2 s at first
// and twice as long after each further refusal, up to 60 s; a login the
// server grants that address starts afresh (one from a password held
// already keeps a live wait: every local session shares the mail client's
// address). So whoever reaches the local port cannot
// guess the remote password at network speed, nor make the remote server
// lock the user out.
//
// The mailbox is named by its key (one for every spelling of it, see
// remote_mailbox.h). The key holds the address the server is reached at: a
// server reached at several addresses (several address records, or a local
// server at every 127.x address) is paced per address, each a mailbox of
// its own here. Up to kAddressesPerMailbox addresses that failed on a
// mailbox wait each for their own refusals: wrong passwords from one
// machine do not delay the mail client at another. Past that, every further
// address shares the mailbox's one wait, except an address that logged in
// to the mailbox: it keeps a wait of its own (up to kMaxLogins of them are
// remembered; the oldest without a live wait is forgotten first, and when
// every one is live, the forgotten one's refusals go back to the mailbox's
// waits). Refusals are remembered
// for up to kMaxMailboxes mailboxes; while that table is full, the mailboxes
// not in it share one wait. No wait is forgotten before kForgetAfterMs has
// passed since its last refusal, so no cycle of addresses, spellings or
// made-up mailboxes gets past them.
//
// A wait lets at most 14 checks through within any ten minutes (at 0, 2, 6,
// 14, 30 and 62 s, then one a minute, and it is forgotten only after ten
// minutes without a refusal). The wrong passwords checked for one mailbox
// within ten minutes from addresses that never logged in to it: at most
// 14 * (kAddressesPerMailbox + 1 shared + 1 for the table being full)
// = 252, whatever the number of addresses and spellings. Each address that
// logged in to it adds its own 14, which a login the server grants it starts
// afresh.
//
// Time comes from the replaceable clock. GUI thread only.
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
    // A wait whose last refusal lies this far back is forgotten.
    static constexpr std::uint32_t kForgetAfterMs = 600000;
    // Addresses that failed on one mailbox and wait each for their own
    // refusals: more than an office has machines.
    static constexpr int kAddressesPerMailbox = 16;
    // Mailboxes whose refusals are remembered (only a flood of made-up
    // logins fills this).
    static constexpr int kMaxMailboxes = 1024;
    // Addresses remembered as having logged in to a mailbox.
    static constexpr int kMaxLogins = 1024;
    // While a check waits, the clock is looked at this often.
    static constexpr int kWakeMs = 100;

    enum class Result { Granted, Refused, NotChecked };
    // Ends a check; called exactly once, at once or later.
    using Done = std::function<void(Result)>;
    // A check; it runs from the event loop, never inside Enqueue.
    using Check = std::function<void(Done)>;

    explicit PasswordCheckQueue(QObject* parent = nullptr);

    // Queues a check of the mailbox (its key) for a session that asks from
    // the address. A session that is gone when its turn comes is passed
    // over.
    void Enqueue(const QByteArray& mailbox, const QByteArray& address, QObject* session, Check check);
    // A login granted without a check (by the password the remote server
    // accepted before): the address logged in to the mailbox; a live wait
    // of it stays (a login checked by the server starts afresh).
    void Granted(const QByteArray& mailbox, const QByteArray& address);

    // How long the mailbox's next check from the address must still wait;
    // 0 when it may run.
    std::uint32_t WaitMs(const QByteArray& mailbox, const QByteArray& address) const;
    // Checks queued or running for the mailbox.
    int Pending(const QByteArray& mailbox) const;
    // Waits kept: of addresses, shared by a mailbox's further addresses, of
    // the mailboxes past the table.
    int WaitCount() const;
    // Mailboxes whose refusals are remembered.
    int MailboxCount() const { return static_cast<int>(mailboxes_.size()); }

private:
    struct Waiting {
        QByteArray address;
        QPointer<QObject> session;
        Check check;
    };
    struct Queue {
        std::deque<Waiting> waiting;
        bool running = false;
    };
    struct Wait {
        std::uint32_t waitMs = 0;  // after the last refusal; 0 none
        std::uint32_t refusedTick = 0;
    };
    // The refusals of one mailbox.
    struct Mailbox {
        QHash<QByteArray, Wait> addresses;  // at most kAddressesPerMailbox
        Wait shared;                        // of the addresses past them
    };
    struct Login {
        Wait wait;
        std::uint64_t order = 0;  // of the logins, for forgetting the oldest
        QByteArray mailbox;
        QByteArray address;
    };

    static QByteArray LoginKey(const QByteArray& mailbox, const QByteArray& address);
    bool Live(const Wait& w, std::uint32_t now) const;
    std::uint32_t Left(const Wait& w, std::uint32_t now) const;
    // The wait the mailbox's next check from the address keeps to; null
    // while there is none.
    const Wait* WaitOf(const QByteArray& mailbox, const QByteArray& address) const;
    // The wait a refusal of the address adds to; made when needed.
    Wait& WaitToRefuse(const QByteArray& mailbox, const QByteArray& address);
    void Refused(const QByteArray& mailbox, const QByteArray& address);
    // checked: the server accepted the password now, not one held before.
    void LoggedIn(const QByteArray& mailbox, const QByteArray& address, bool checked);
    // Makes room in the full table of logins.
    void DropOldestLogin(std::uint32_t now);
    void Schedule();
    void Run();
    void Finished(const QByteArray& mailbox, const QByteArray& address, Result result);
    // Drops the waits forgotten by now.
    void Forget();
    // A wait was refreshed now.
    void Kept(std::uint32_t now);

    // Mailboxes with checks queued or running.
    QHash<QByteArray, Queue> queues_;
    QHash<QByteArray, Mailbox> mailboxes_;
    // Addresses that logged in to a mailbox, by LoginKey.
    QHash<QByteArray, Login> logins_;
    std::uint64_t loginOrder_ = 0;
    // Of the mailboxes past the table while it is full.
    Wait pastTable_;
    // No wait is forgotten before forgetAfter_ ms from lastForget_; 0
    // while none is kept.
    std::uint32_t lastForget_ = 0;
    std::uint32_t forgetAfter_ = 0;
    QTimer wake_;
    bool runQueued_ = false;
};
