#include "dovecot_fixture.h"

#include "reserved_port.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where Debian puts the programs; PATH may lack /usr/sbin for a plain user.
QString findDovecot()
{
    QString exe = QStandardPaths::findExecutable(QStringLiteral("dovecot"));
    if (exe.isEmpty())
        exe = QStandardPaths::findExecutable(QStringLiteral("dovecot"),
                                             {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return exe;
}

const char* const Pop3Binary = "/usr/lib/dovecot/pop3";

// Bounds of the start-up: the server answers within well under a second.
constexpr int GreetingWaitMs = 15000;
constexpr int StopWaitMs = 10000;
constexpr int StartAttempts = 4;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

} // namespace

QString DovecotFixture::unavailableReason()
{
    if (findDovecot().isEmpty())
        return QStringLiteral("no dovecot program found");
    if (!QFileInfo::exists(QString::fromLatin1(Pop3Binary)))
        return QStringLiteral("no %1 (package dovecot-pop3d)").arg(QString::fromLatin1(Pop3Binary));
    return {};
}

bool DovecotFixture::inCi()
{
    const QByteArray ci = qgetenv("CI").toLower();
    return ci == "true" || ci == "1";
}

QByteArray DovecotFixture::peerMessage(const QString& name)
{
    QFile f(QStringLiteral(TARNOCK_TESTPEERS_DIR "/mail/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

DovecotFixture::DovecotFixture() : dir_(QDir::tempPath() + QStringLiteral("/tarnock-dc-XXXXXX")) {}

DovecotFixture::~DovecotFixture()
{
    stop();
}

std::unique_ptr<DovecotFixture> DovecotFixture::start(const std::vector<DovecotUser>& users,
                                                      QString* error)
{
    QString dummy;
    QString& why = error ? *error : dummy;
    why = unavailableReason();
    if (!why.isEmpty())
        return nullptr;
    std::unique_ptr<DovecotFixture> fx(new DovecotFixture);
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
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("nobody");
        const group* gr = getgrnam("nogroup");
        if (!pw || !gr) {
            *error = QStringLiteral("no user nobody or group nogroup");
            return false;
        }
        mailUid_ = pw->pw_uid;
        mailGid_ = gr->gr_gid;
        chownMail_ = true;
        ::chmod(QFile::encodeName(d).constData(), 0711);
    } else {
        mailUid_ = geteuid();
        mailGid_ = getegid();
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
        if (u.name.isEmpty() || u.name.contains(':') || u.password.contains(':')
            || u.name.contains('/') || u.name.contains('\n') || u.password.contains('\n')) {
            *error = QStringLiteral("unusable user %1").arg(QString::fromUtf8(u.name));
            return false;
        }
        const QString home = d + QStringLiteral("/mail/") + QString::fromUtf8(u.name);
        // The passwd file's names are compared escaped: a backslash doubled.
        passwdFile += QByteArray(u.name).replace("\\", "\\\\") + ":{PLAIN}" + u.password + ':'
                      + QByteArray::number(mailUid_) + ':' + QByteArray::number(mailGid_) + "::"
                      + QFile::encodeName(home) + "::\n";
        for (const char* sub : {"/Maildir/new", "/Maildir/cur", "/Maildir/tmp"}) {
            if (!QDir().mkpath(home + QLatin1String(sub))) {
                *error = QStringLiteral("cannot make the maildir of %1").arg(QString::fromUtf8(u.name));
                return false;
            }
        }
        if (chownMail_) {
            for (const char* sub : {"", "/Maildir", "/Maildir/new", "/Maildir/cur", "/Maildir/tmp"})
                if (::chown(QFile::encodeName(home + QLatin1String(sub)).constData(), mailUid_,
                            mailGid_) != 0) {
                    *error = QStringLiteral("cannot hand the maildir to the mail user");
                    return false;
                }
        }
    }
    if (!writeFile(d + QStringLiteral("/passwd"), passwdFile)) {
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

    // A reserved port is safe from the other tests, not from every other
    // program: one that took it meanwhile makes us try another.
    for (int attempt = 0; attempt < StartAttempts; ++attempt) {
        port_ = ReservedPort();
        if (port_ == 0) {
            *error = QStringLiteral("no free port on 127.0.0.1");
            return false;
        }
        QByteArray conf = confTemplate;
        conf.replace("@DIR@", QFile::encodeName(d));
        conf.replace("@PORT@", QByteArray::number(port_));
        conf.replace("@PRIVILEGE_CONF@", privilegeConf);
        const QString confPath = d + QStringLiteral("/dovecot.conf");
        if (!writeFile(confPath, conf)) {
            *error = QStringLiteral("cannot write %1").arg(confPath);
            return false;
        }
        QFile::remove(d + QStringLiteral("/log/dovecot.log"));

        // In the foreground, the server is our child: its pid is the one we
        // stop, and nothing is left behind when the test ends.
        process_ = std::make_unique<QProcess>();
        process_->setProgram(findDovecot());
        process_->setArguments({QStringLiteral("-F"), QStringLiteral("-c"), confPath});
        process_->setProcessChannelMode(QProcess::MergedChannels);
        process_->start();
        if (!process_->waitForStarted(5000)) {
            *error = QStringLiteral("dovecot did not start: %1").arg(process_->errorString());
            process_.reset();
            return false;
        }
        if (waitForGreeting(error))
            return true;
        const QByteArray output = process_->readAll() + log();
        stop();
        if (!output.contains("in use"))
            return false;
    }
    return false;
}

bool DovecotFixture::waitForGreeting(QString* error)
{
    QDeadlineTimer deadline(GreetingWaitMs);
    while (!deadline.hasExpired()) {
        if (process_->state() == QProcess::NotRunning) {
            *error = QStringLiteral("dovecot exited: %1 %2")
                         .arg(QString::fromUtf8(process_->readAll()), QString::fromUtf8(log()));
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        if (probe.waitForConnected(200)) {
            QByteArray line;
            QDeadlineTimer lineDeadline(2000);
            while (!line.contains('\n') && !lineDeadline.hasExpired()
                   && probe.waitForReadyRead(int(lineDeadline.remainingTime())))
                line += probe.readAll();
            if (line.startsWith("+OK")) {
                probe.write("QUIT\r\n");
                probe.waitForBytesWritten(500);
                probe.abort();
                return true;
            }
        } else {
            process_->waitForFinished(50);  // a short pause that also notices an exit
        }
    }
    *error = QStringLiteral("dovecot did not answer on 127.0.0.1:%1 in time: %2")
                 .arg(port_)
                 .arg(QString::fromUtf8(log()));
    return false;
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
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!ok || !stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...: the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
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
    for (const ChildProcess& c : pid() == 0 ? std::vector<ChildProcess>() : ChildrenOf(pid())) {
        if (!c.title.contains("/pop3 [" + user + ' ') && !c.title.contains("/pop3 [" + user + ']'))
            continue;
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
    return static_cast<int>(held_.size());
}

void DovecotFixture::resume()
{
    // The master last, as it was held first.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it)
        ::kill(static_cast<pid_t>(*it), SIGCONT);
    held_.clear();
}

bool DovecotFixture::stop()
{
    resume();
    if (!process_)
        return true;
    bool ok = true;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();  // SIGTERM to its pid
        if (!process_->waitForFinished(StopWaitMs)) {
            process_->kill();
            ok = process_->waitForFinished(StopWaitMs);
        }
    }
    process_.reset();
    return ok;
}

qint64 DovecotFixture::pid() const
{
    return process_ ? process_->processId() : 0;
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
    const QString maildir = dir_.path() + QStringLiteral("/mail/") + QString::fromUtf8(user)
                            + QStringLiteral("/Maildir");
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
        const QString tmp = maildir + QStringLiteral("/tmp/") + name;
        if (!writeFile(tmp, data)) {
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
    const QString maildir = dir_.path() + QStringLiteral("/mail/") + QString::fromUtf8(user)
                            + QStringLiteral("/Maildir");
    int n = 0;
    for (const char* sub : {"/new", "/cur"})
        n += QDir(maildir + QLatin1String(sub)).entryList(QDir::Files).size();
    return n;
}
