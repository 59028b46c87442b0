/*
 * Runs a dovecot POP3 server for one test out of a private temporary folder. start checks the
 * binaries; launch lays out run, state, log and mail, a passwd file and each user's maildir or
 * mbox. It then hands PeerProcess a callback that writes dovecot.conf from the template for the
 * chosen port and names the command. seed and storedCount use the same per-user paths (homeOf,
 * mboxOf) that launch created and wrote into the passwd file, and seed reuses launch's ownership
 * choice (chownMail_, mailUid_, mailGid_). holdSessions and holdAll SIGSTOP server processes into
 * held_, and resume, which stop calls first, continues them.
 */
#include "dovecot_fixture.h"

#include "mbox_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const Pop3Binary = "/usr/lib/dovecot/pop3";

QString findDovecot()
{
    return FindServerProgram(QStringLiteral("dovecot"));
}

} // namespace

// Empty means both the dovecot program and the pop3 binary were found; the program is checked
// first, so its message wins when both are missing.
QString DovecotFixture::unavailableReason()
{
    if (findDovecot().isEmpty())
        return QStringLiteral("no dovecot program found");
    if (!QFileInfo::exists(QString::fromLatin1(Pop3Binary)))
        return QStringLiteral("no %1 (package dovecot-pop3d)").arg(QString::fromLatin1(Pop3Binary));
    return {};
}

// Only "true" and "1", in any letter case, count; an unset CI reads as empty and gives false.
bool DovecotFixture::inCi()
{
    const QByteArray ci = qgetenv("CI").toLower();
    return ci == "true" || ci == "1";
}

// A missing or unreadable file gives an empty array rather than an error, so a wrong name shows up
// as an empty message.
QByteArray DovecotFixture::peerMessage(const QString& name)
{
    QFile f(QStringLiteral(TARNOCK_TESTPEERS_DIR "/mail/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// QTemporaryDir replaces the XXXXXX tail with a unique suffix and, by default, removes the folder
// when the fixture is destroyed.
DovecotFixture::DovecotFixture() : dir_(QDir::tempPath() + QStringLiteral("/tarnock-dc-XXXXXX")) {}

DovecotFixture::~DovecotFixture()
{
    stop();
}

std::unique_ptr<DovecotFixture> DovecotFixture::start(const std::vector<DovecotUser>& users,
                                                      QString* error, DovecotStorage storage)
{
    QString dummy;
    // why refers either to the caller's string or to a local one, so every later step can store a
    // reason without checking error for null.
    QString& why = error ? *error : dummy;
    why = unavailableReason();
    if (!why.isEmpty())
        return nullptr;
    std::unique_ptr<DovecotFixture> fx(new DovecotFixture);
    // Set before launch, which reads storage_ both for the mailbox layout and, later, for the mail
    // location in the configuration.
    fx->storage_ = storage;
    if (!fx->dir_.isValid()) {
        why = QStringLiteral("cannot make a temporary folder");
        return nullptr;
    }
    if (!fx->launch(users, &why))
        return nullptr;
    return fx;
}

bool DovecotFixture::launch(const std::vector<DovecotUser>& users, QString* error)
{
    const QString d = dir_.path();
    for (const char* sub : {"run", "state", "log", "mail"}) {
        if (!QDir().mkpath(d + '/' + QLatin1String(sub))) {
            *error = QStringLiteral("cannot make %1/%2").arg(d, QLatin1String(sub));
            return false;
        }
    }

    // Mail is never read as root: as root the mail processes run as nobody,
    // who must be able to pass through the folder.
    QByteArray privilegeConf;
    if (!MailOwner(&mailUid_, &mailGid_, error))
        return false;
    // As root, chownMail_ makes every mailbox path made here and every file seed writes go to the
    // mail owner; 0711 lets other users pass through the folder without listing it.
    if (geteuid() == 0) {
        chownMail_ = true;
        ::chmod(QFile::encodeName(d).constData(), 0711);
    } else {
        // privilegeConf replaces @PRIVILEGE_CONF@ in the template; as root it stays empty, so the
        // template's own settings apply.
        const passwd* pw = getpwuid(mailUid_);
        const group* gr = getgrgid(mailGid_);
        if (!pw || !gr) {
            *error = QStringLiteral("cannot name the current user and group");
            return false;
        }
        // Without root, dovecot cannot switch users or chroot its helpers.
        privilegeConf = QByteArray("default_login_user = ") + pw->pw_name + "\n"
                        + "default_internal_user = " + pw->pw_name + "\n"
                        + "default_internal_group = " + gr->gr_name + "\n"
                        + "service anvil {\n  chroot =\n}\nservice pop3-login {\n  chroot =\n}\n";
    }

    QByteArray passwdFile;
    for (const DovecotUser& u : users) {
        // A colon or newline would break the colon-separated passwd line, and a slash would put
        // the home outside mail/; one such user fails the whole launch.
        if (u.name.isEmpty() || u.name.contains(':') || u.password.contains(':')
            || u.name.contains('/') || u.name.contains('\n') || u.password.contains('\n')) {
            *error = QStringLiteral("unusable user %1").arg(QString::fromUtf8(u.name));
            return false;
        }
        const QString home = homeOf(u.name);
        // The passwd file's names are compared escaped: a backslash doubled.
        passwdFile += QByteArray(u.name).replace("\\", "\\\\") + ":{PLAIN}" + u.password + ':'
                      + QByteArray::number(mailUid_) + ':' + QByteArray::number(mailGid_) + "::"
                      + QFile::encodeName(home) + "::\n";
        const bool mbox = storage_ == DovecotStorage::Mbox;
        // The empty entry is the home itself, so it is made and handed over along with the mailbox
        // below it.
        const std::vector<const char*> subs = mbox ? std::vector<const char*>{"", "/mail", "/mail/inbox"}
                                                   : std::vector<const char*>{"", "/Maildir", "/Maildir/new",
                                                                              "/Maildir/cur", "/Maildir/tmp"};
        for (const char* sub : subs) {
            const QString path = home + QLatin1String(sub);
            // In mbox mode the inbox entry becomes an empty file, which mboxOf later finds; every
            // other entry is a directory.
            const bool made = mbox && path == mboxOf(u.name) ? WritePeerFile(path, {}) : QDir().mkpath(path);
            if (!made) {
                *error = QStringLiteral("cannot make the mailbox of %1").arg(QString::fromUtf8(u.name));
                return false;
            }
            if (chownMail_ && ::chown(QFile::encodeName(path).constData(), mailUid_, mailGid_) != 0) {
                *error = QStringLiteral("cannot hand the mailbox to the mail user");
                return false;
            }
        }
    }
    if (!WritePeerFile(d + QStringLiteral("/passwd"), passwdFile)) {
        *error = QStringLiteral("cannot write the passwd file");
        return false;
    }
    ::chmod(QFile::encodeName(d + QStringLiteral("/passwd")).constData(), 0644);

    QFile tmpl(QStringLiteral(TARNOCK_TESTPEERS_DIR "/dovecot.conf.in"));
    if (!tmpl.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(tmpl.fileName());
        return false;
    }
    const QByteArray confTemplate = tmpl.readAll();

    // PeerProcess calls this with the port it chose; the lambda holds copies of d, the template
    // and privilegeConf, and this for storage_.
    return server_.start(
        [this, d, confTemplate, privilegeConf](quint16 port, PeerProcess::Command* command, QString* why) {
            QByteArray conf = confTemplate;
            conf.replace("@DIR@", QFile::encodeName(d));
            conf.replace("@PORT@", QByteArray::number(port));
            conf.replace("@PRIVILEGE_CONF@", privilegeConf);
            // An mbox user's folders are files in ~/mail, the inbox among them.
            conf.replace("@MAIL_LOCATION@", storage_ == DovecotStorage::Mbox ? "mbox:~/mail:INBOX=~/mail/inbox"
                                                                              : "maildir:~/Maildir");
            const QString confPath = d + QStringLiteral("/dovecot.conf");
            if (!WritePeerFile(confPath, conf)) {
                *why = QStringLiteral("cannot write %1").arg(confPath);
                return false;
            }
            // Removing the old log keeps log() from showing lines of an earlier start.
            QFile::remove(d + QStringLiteral("/log/dovecot.log"));
            *command = {findDovecot(), {QStringLiteral("-F"), QStringLiteral("-c"), confPath}, {}};
            return true;
        },
        [this] { return log(); }, error);
}

namespace {

struct ChildProcess {
    qint64 pid;
    QByteArray title;  // its command line: dovecot's processes show a title there
};

// The processes whose parent is the given one.
std::vector<ChildProcess> ChildrenOf(qint64 parent)
{
    std::vector<ChildProcess> children;
    // Each numeric /proc entry is a process; other names fail toLongLong and are skipped, as is a
    // process that is gone before its files open.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!ok || !stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        // For "123 (a) b) S 45 ..." the last ')' ends the name, two characters on starts "S 45
        // ...", so rest[1] is the parent id 45.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (rest.size() >= 2 && rest[1].toLongLong() == parent)
            children.push_back({pid, cmdline.readAll().replace('\0', ' ').trimmed()});
    }
    return children;
}

} // namespace

int DovecotFixture::holdSessions(const QByteArray& user)
{
    // Every process of the server is the master's child; a session's
    // process shows "pop3 [user address]" (verbose_proctitle).
    int n = 0;
    // With pid() 0 no /proc scan is made and nothing is held.
    for (const ChildProcess& c : pid() == 0 ? std::vector<ChildProcess>() : ChildrenOf(pid())) {
        if (!c.title.contains("/pop3 [" + user + ' ') && !c.title.contains("/pop3 [" + user + ']'))
            continue;
        // Only processes SIGSTOP reached are recorded and counted, so resume continues exactly
        // those.
        if (::kill(static_cast<pid_t>(c.pid), SIGSTOP) == 0) {
            held_.push_back(c.pid);
            ++n;
        }
    }
    return n;
}

int DovecotFixture::holdAll()
{
    const qint64 master = pid();
    // The master first: it forks no new process while the others are held.
    if (master == 0 || ::kill(static_cast<pid_t>(master), SIGSTOP) != 0)
        return 0;
    held_.push_back(master);
    for (const ChildProcess& c : ChildrenOf(master))
        if (::kill(static_cast<pid_t>(c.pid), SIGSTOP) == 0)
            held_.push_back(c.pid);
    // held_ is not cleared here, so the count includes processes held earlier by holdSessions.
    return static_cast<int>(held_.size());
}

void DovecotFixture::resume()
{
    // The master last, as it was held first.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        ::kill(static_cast<pid_t>(*it), SIGCONT);
    // Cleared so that a later resume or stop sends SIGCONT to nothing.
    held_.clear();
}

bool DovecotFixture::stop()
{
    // A stopped process does not act on a termination signal until it is continued, so the held
    // ones are resumed before server_.stop.
    resume();
    return server_.stop();
}

QByteArray DovecotFixture::log() const
{
    QFile f(dir_.path() + QStringLiteral("/log/dovecot.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool DovecotFixture::seed(const QByteArray& user, const std::vector<QByteArray>& messages,
                          QString* error)
{
    QString dummy;
    QString& why = error ? *error : dummy;
    if (storage_ == DovecotStorage::Mbox) {
        // The mbox file is the one launch created; a user not given to start has none.
        if (!QFileInfo::exists(mboxOf(user))) {
            why = QStringLiteral("no mbox for %1").arg(QString::fromUtf8(user));
            return false;
        }
        return AppendToMbox(mboxOf(user), messages, &why);
    }
    const QString maildir = homeOf(user) + QStringLiteral("/Maildir");
    if (!QFileInfo(maildir + QStringLiteral("/new")).isDir()) {
        why = QStringLiteral("no maildir for %1").arg(QString::fromUtf8(user));
        return false;
    }
    // Names sort in the order written, which is the order the server numbers
    // them in.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (QByteArray data : messages) {
        data.replace("\r\n", "\n");
        const QString name = QStringLiteral("%1.M0P%2Q%3.tarnock")
                                 .arg(now)
                                 .arg(qint64(::getpid()))
                                 .arg(++seeded_, 7, 10, QLatin1Char('0'));
        // Written in tmp/ and renamed into new/, so a reader of new/ never meets a partly written
        // file.
        const QString tmp = maildir + QStringLiteral("/tmp/") + name;
        if (!WritePeerFile(tmp, data)) {
            why = QStringLiteral("cannot write %1").arg(tmp);
            return false;
        }
        if (chownMail_
            && ::chown(QFile::encodeName(tmp).constData(), mailUid_, mailGid_) != 0) {
            why = QStringLiteral("cannot hand %1 to the mail user").arg(tmp);
            return false;
        }
        if (!QFile::rename(tmp, maildir + QStringLiteral("/new/") + name)) {
            why = QStringLiteral("cannot move %1 into new/").arg(tmp);
            return false;
        }
    }
    return true;
}

int DovecotFixture::storedCount(const QByteArray& user) const
{
    if (storage_ == DovecotStorage::Mbox) {
        QFile f(mboxOf(user));
        // A missing or unreadable mbox counts as 0.
        return f.open(QIODevice::ReadOnly) ? MboxMessageCount(f.readAll()) : 0;
    }
    const QString maildir = homeOf(user) + QStringLiteral("/Maildir");
    int n = 0;
    // tmp/ is left out: a file there is not yet delivered.
    for (const char* sub : {"/new", "/cur"})
        n += QDir(maildir + QLatin1String(sub)).entryList(QDir::Files).size();
    return n;
}

QString DovecotFixture::homeOf(const QByteArray& user) const
{
    // The same path launch wrote as the user's home in the passwd file.
    return dir_.path() + QStringLiteral("/mail/") + QString::fromUtf8(user);
}

QString DovecotFixture::mboxOf(const QByteArray& user) const
{
    // Matches INBOX=~/mail/inbox in the mbox mail location launch configures.
    return homeOf(user) + QStringLiteral("/mail/inbox");
}
