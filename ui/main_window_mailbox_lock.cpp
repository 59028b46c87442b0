// The mailbox lock of the local POP3 server: where a mail client's login
// meets the polling of the same account. Applies the collision policy,
// purges old header files and builds the list of messages the session
// serves.
#include "ui/main_window.h"

#include "platform/clock.h"
#include "proxy/mailbox_listing.h"
#include "proxy/program_globals.h"
#include "ui/main_window_local_server.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QThread>

namespace localserver {

bool ScrollLockToggled()
{
    // The keyboard's Scroll Lock light follows the key's toggle state.
    const QDir leds(QStringLiteral("/sys/class/leds"));
    const QStringList names =
        leds.entryList({QStringLiteral("*::scrolllock")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& name : names) {
        QFile f(leds.filePath(name + QStringLiteral("/brightness")));
        if (f.open(QIODevice::ReadOnly) && f.readAll().trimmed().toInt() > 0)
            return true;
    }
    return false;
}

} // namespace localserver

using namespace localserver;

void TPOP3ServerFilterForm::Pop3Server1LockMailbox(TPop3Server*, TPop3Client* Client, bool Lock,
                                                   QByteArray& Answer, bool& ShouldClose)
{
    ClientCustomData* account = TaggedAccount(Client);
    if (!account) {
        // Every session end unlocks, also one that never logged in: only a
        // lock without an account is an error.
        if (!Lock)
            return;
        MessageBeep();
        ShowStatus("POP3-server lock mailbox error: client data is missing", nullptr, 2);
        WriteLog(DateTimeText() + ": POP3-server lock mailbox error: client data is missing", LogServer, 0);
        return;
    }

    if (!Lock) {
        // A session that has signed off leaves alone the lock of a session
        // that took the account over after it.
        if (account->Locked && (!account->Session || account->Session.object() == Client)) {
            account->Locked = false;
            account->ServedList.clear();
        }
        return;
    }
    if (account->Locked)
        return;

    const LockDepth depth;
    if (MailboxLockDepth > 1)
        WriteLog(DateTimeText() + ": Reentancy occured with nesting level " + QByteArray::number(MailboxLockDepth)
                     + ", wait policy is replaced by busy status report",
                 LogServer, 0);

    const bool debugSwitch = cmDebug->isVisible();
    // An ad hoc job on this account keeps it busy.
    bool busy = account->Busy || (AdHocSessionActive() && FAdHocAccount == account);
    if (!busy && debugSwitch && ScrollLockToggled()) {
        account->Busy = true;
        busy = true;
    }

    const auto refuseBusy = [&] {
        const QByteArray text = "POP3-server is currently processing messages for this mailbox, busy status returned";
        ShowStatus(text, nullptr, 2);
        WriteLog(DateTimeText() + ": " + text, LogServer, 0);
        Answer = "-ERR Try later on, mailbox is processing messages now";
        ShouldClose = true;
    };

    if (busy && (SafeInboundOutbound == 1 || MailboxLockDepth > 1)) {
        refuseBusy();
        return;
    }
    if (busy && SafeInboundOutbound == 2) {
        const QByteArray text = "POP3-server is waiting while processing of incoming mail is finished";
        ShowStatus(text, nullptr, 2);
        WriteLog(DateTimeText() + ": " + text, LogServer, 0);
        QPointer<TPop3Client> session(Client);
        const std::uint32_t start = GetTickCount();
        while (account->Busy || AdHocSessionActive()) {
            QThread::msleep(1);
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            // The waiting session may have closed, and its account may have
            // gone with a forget: then nothing is locked.
            if (!session || session->Disconnected())
                return;
            account = TaggedAccount(session);
            if (!account)
                return;
            if (debugSwitch && !ScrollLockToggled())
                account->Busy = false;
            if (Clock::TickDiff(GetTickCount(), start) >= kMailboxWaitLimitMs) {
                refuseBusy();
                return;
            }
        }
    }

    account->Locked = true;
    account->ServedList.clear();

    if (busy && Pop3Server1->WeakMaildropLock) {
        const QByteArray text =
            "POP3-server is currently processing messages for this mailbox, OK returned, but no actual data will be sent";
        ShowStatus(text, nullptr, 2);
        WriteLog(DateTimeText() + ": " + text, LogServer, 0);
        return;
    }

    const auto log = [this](const QByteArray& line) { WriteLog(DateTimeText() + line, LogServer, 0); };
    PurgeOldHeaderFiles(account->Folder, RetentionPeriodCache, Clock::nowDays(), log);
    // A message erased by a QUIT that a crash cut short, or whose file the
    // file system would not delete, is not served again.
    QSet<QByteArray> erasedLeft;
    PurgeErasedMessageFiles(account->Folder, log, &erasedLeft);
    account->ServedList = BuildServedList(account->Folder, erasedLeft);
}
