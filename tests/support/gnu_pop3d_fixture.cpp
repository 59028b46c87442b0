/*
 * Sets up a throwaway POP3 server in a temporary folder and runs it through PeerProcess. start
 * checks the program first. launch then lays out the folder: a pw folder with one passwd-style
 * file whose entries all carry the mail owner's ids, and a home folder with an empty INBOX mbox
 * per user. The configure callback given to PeerProcess writes the server configuration only once
 * a port is known, so each retry on a new port rewrites it. seed, mbox and storedCount all work on
 * the INBOX paths that mboxOf builds, and log reads the file that the server's output is sent to.
 */
#include "gnu_pop3d_fixture.h"

#include "mbox_file.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString findPop3d()
{
    return FindServerProgram(QStringLiteral("pop3d"));
}

// The password as the server's crypt(3) check expects it (SHA-512).
QByteArray hashed(const QByteArray& password)
{
    crypt_data data{};
    const char* h = crypt_r(password.constData(), "$6$tarnocktest$", &data);
    // A null result or one not beginning with '$' means hashing failed; both become empty, and
    // launch rejects an empty hash as an unusable user.
    return h && h[0] == '$' ? QByteArray(h) : QByteArray();
}

} // namespace

QString GnuPop3dFixture::unavailableReason()
{
    const QString exe = findPop3d();
    if (exe.isEmpty())
        return QStringLiteral("no pop3d program found");
    // Other packages install a pop3d too: this one says whose it is.
    static const bool gnu = [&] {
        // The version check runs once per process: the program found by the first call decides for
        // all later calls. A run that takes longer than ten seconds or prints other text counts as
        // not GNU.
        QProcess p;
        p.start(exe, {QStringLiteral("--version")});
        return p.waitForFinished(10000) && p.readAllStandardOutput().contains("GNU Mailutils");
    }();
    return gnu ? QString() : QStringLiteral("%1 is not GNU pop3d").arg(exe);
}

// QTemporaryDir replaces the trailing X's to make a unique name. It removes the folder when the
// fixture is destroyed, after the destructor's stop and after server_ (declared later) is
// destroyed.
GnuPop3dFixture::GnuPop3dFixture() : dir_(QDir::tempPath() + QStringLiteral("/tarnock-gp-XXXXXX")) {}

GnuPop3dFixture::~GnuPop3dFixture()
{
    stop();
}

std::unique_ptr<GnuPop3dFixture> GnuPop3dFixture::start(const std::vector<GnuPop3dUser>& users, QString* error)
{
    QString dummy;
    // why points at the caller's string, or at a local one when error is null, so later steps can
    // assign to it without checking.
    QString& why = error ? *error : dummy;
    why = unavailableReason();
    if (!why.isEmpty())
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<GnuPop3dFixture> fx(new GnuPop3dFixture);
    if (!fx->dir_.isValid()) {
        why = QStringLiteral("cannot make a temporary folder");
        return nullptr;
    }
    // On failure fx is destroyed here, which stops any process already started and removes the
    // folder.
    if (!fx->launch(users, &why))
        return nullptr;
    return fx;
}

bool GnuPop3dFixture::launch(const std::vector<GnuPop3dUser>& users, QString* error)
{
    const QString d = dir_.path();
    if (!QDir().mkpath(d + QStringLiteral("/pw")) || !QDir().mkpath(d + QStringLiteral("/home"))) {
        *error = QStringLiteral("cannot make the folders in %1").arg(d);
        return false;
    }
    // The server reads mail as the mailbox's user, never as root: as root
    // that is nobody, who must be able to pass through the folder.
    unsigned uid = 0;
    unsigned gid = 0;
    if (!MailOwner(&uid, &gid, error))
        return false;
    // 0755 lets a mail owner who is not the folder's creator enter and read these folders, since
    // QTemporaryDir creates its folder closed to others.
    for (const char* sub : {"", "/pw", "/home"})
        ::chmod(QFile::encodeName(d + QLatin1String(sub)).constData(), 0755);

    QByteArray passwdFile;
    for (const GnuPop3dUser& u : users) {
        const QByteArray hash = hashed(u.password);
        // ':' and '\n' would break the password file's fields, '/' the home path, and '@' the
        // name@domain login that loginName builds.
        if (u.name.isEmpty() || hash.isEmpty()
            || u.name.contains(':') || u.name.contains('/') || u.name.contains('\n') || u.name.contains('@')) {
            *error = QStringLiteral("unusable user %1").arg(QString::fromUtf8(u.name));
            return false;
        }
        const QString home = d + QStringLiteral("/home/") + QString::fromUtf8(u.name);
        // One line per user in passwd field order, for example
        // "alice:<hash>:1000:1000::<d>/home/alice:/bin/false" for a non-root test user with ids
        // 1000.
        passwdFile += u.name + ':' + hash + ':' + QByteArray::number(uid) + ':' + QByteArray::number(gid) + "::"
                      + QFile::encodeName(home) + ":/bin/false\n";
        // The INBOX starts empty and, like its folder, belongs to the mail owner, so the server
        // can rewrite it with its own header lines.
        if (!QDir().mkpath(home) || !WritePeerFile(mboxOf(u.name), {})
            || ::chown(QFile::encodeName(home).constData(), uid, gid) != 0
            || ::chown(QFile::encodeName(mboxOf(u.name)).constData(), uid, gid) != 0) {
            *error = QStringLiteral("cannot make the mbox of %1").arg(QString::fromUtf8(u.name));
            return false;
        }
    }
    // One password file per mail domain, named after it.
    if (!WritePeerFile(d + QStringLiteral("/pw/example.org"), passwdFile)) {
        *error = QStringLiteral("cannot write the password file");
        return false;
    }

    // Encoded once and captured by value: the callback runs again for each start attempt, each
    // with a new port.
    const QByteArray dir = QFile::encodeName(d);
    return server_.start(
        [d, dir](quint16 port, PeerProcess::Command* command, QString* why) {
            // In the foreground; the transcript of every session goes to the log.
            const QByteArray conf = "mode daemon;\nforeground yes;\npidfile " + dir + "/pop3d.pid;\n"
                                    "logging { syslog false; };\n"
                                    "auth { authorization virtdomain; authentication generic; };\n"
                                    "virtdomain { passwd-dir " + dir + "/pw; };\n"
                                    "server 127.0.0.1:" + QByteArray::number(port)
                                    + " { tls-mode false; transcript yes; };\n";
            const QString confPath = d + QStringLiteral("/pop3d.conf");
            if (!WritePeerFile(confPath, conf)) {
                *why = QStringLiteral("cannot write %1").arg(confPath);
                return false;
            }
            *command = {findPop3d(), {QStringLiteral("--config-file=") + confPath}, d + QStringLiteral("/pop3d.log")};
            return true;
        },
        [this] { return log(); }, error);
}

bool GnuPop3dFixture::stop()
{
    return server_.stop();
}

QByteArray GnuPop3dFixture::log() const
{
    QFile f(dir_.path() + QStringLiteral("/pop3d.log"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString GnuPop3dFixture::mboxOf(const QByteArray& user) const
{
    return dir_.path() + QStringLiteral("/home/") + QString::fromUtf8(user) + QStringLiteral("/INBOX");
}

bool GnuPop3dFixture::seed(const QByteArray& user, const std::vector<QByteArray>& messages, QString* error)
{
    QString dummy;
    QString& why = error ? *error : dummy;
    // Only users given to start have an mbox, so seeding an unknown user fails here instead of
    // creating a file.
    if (!QFile::exists(mboxOf(user))) {
        why = QStringLiteral("no mbox for %1").arg(QString::fromUtf8(user));
        return false;
    }
    return AppendToMbox(mboxOf(user), messages, &why);
}

QByteArray GnuPop3dFixture::mbox(const QByteArray& user) const
{
    QFile f(mboxOf(user));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int GnuPop3dFixture::storedCount(const QByteArray& user) const
{
    // Counts from the file as the server left it, leaving out the internal first message it may
    // add.
    return MboxMessageCount(mbox(user));
}
