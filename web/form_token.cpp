/*
 * Keeps a random secret in a file only its owner can read. From it, a per-mailbox form token is
 * derived: the first 32 hex digits of HMAC-SHA256 over "folder/login". Load reads or creates the
 * secret on first use, caches it in secret_ and records failures in error_; Token, Matches and
 * Field all go through it. Form bodies are split into decoded name and value pairs.
 */
#include "web/form_token.h"

#include "platform/program_paths.h"
#include "proxy/account_table.h"
#include "web/escaping.h"

#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads an existing secret; false with *error when it cannot be used.
bool ReadSecret(const QByteArray& path, QByteArray* secret, QString* error)
{
    // O_NOFOLLOW makes the open fail on a symbolic link at the path.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    QByteArray bytes(kFormTokenSecretBytes, Qt::Uninitialized);
    // Checked on the open descriptor: a regular file of the effective user, no group or other
    // permission bits, exactly the secret size, read in full.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
                    && (st.st_mode & 077) == 0 && st.st_size == kFormTokenSecretBytes
                    && ::read(fd, bytes.data(), kFormTokenSecretBytes) == kFormTokenSecretBytes;
    ::close(fd);
    if (!ok) {
        *error = QStringLiteral("not a secret file of this user, readable by its owner only");
        return false;
    }
    *secret = bytes;
    return true;
}

bool WriteSecret(const QByteArray& path, QByteArray* secret, QString* error)
{
    QByteArray bytes(kFormTokenSecretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), kFormTokenSecretBytes / 4);
    // O_EXCL fails on anything already at the path, a link included, instead of writing through
    // it; the file starts at mode 0600.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const bool ok = ::write(fd, bytes.constData(), kFormTokenSecretBytes) == kFormTokenSecretBytes
                    && ::fsync(fd) == 0;
    ::close(fd);
    // After a short write or failed fsync the file is removed, so a partial secret is never read
    // back later.
    if (!ok) {
        ::unlink(path.constData());
        *error = QStringLiteral("the secret could not be written");
        return false;
    }
    *secret = bytes;
    return true;
}

} // namespace

FormTokens::FormTokens(QString secretPath) : path_(std::move(secretPath)) {}

bool FormTokens::Load()
{
    // A loaded secret is kept for the object's life, so the file is read once.
    if (!secret_.isEmpty())
        return true;
    const QByteArray path = QFile::encodeName(path_);
    QString error;
    struct stat st {};
    // When lstat fails, the path is taken as free and a new secret is written.
    if (::lstat(path.constData(), &st) == 0) {
        if (ReadSecret(path, &secret_, &error))
            return true;
        // A secret others could read is no secret: a new one replaces it
        // (pages written with the old one need a fresh report).
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(path.constData());
        else {
            error_ = path_ + QStringLiteral(": ") + error;
            return false;
        }
    }
    if (!WriteSecret(path, &secret_, &error)) {
        error_ = path_ + QStringLiteral(": ") + error;
        return false;
    }
    error_.clear();
    return true;
}

QByteArray FormTokens::Token(const QByteArray& serverFolder, const QByteArray& login)
{
    if (!Load())
        return QByteArray();
    // SHA-256 gives 64 hex digits; the first 32 are kept.
    return QMessageAuthenticationCode::hash(serverFolder + '/' + login, secret_, QCryptographicHash::Sha256)
        .toHex()
        .left(32);
}

bool FormTokens::Matches(const QByteArray& serverFolder, const QByteArray& login, const QByteArray& given)
{
    const QByteArray expected = Token(serverFolder, login);
    // Without a secret the expected token is empty and matches nothing, an empty given token
    // included.
    return !expected.isEmpty() && ConstantTimeEquals(expected, given);
}

QByteArray FormTokens::Field(const QByteArray& serverFolder, const QByteArray& login)
{
    return "<INPUT TYPE=\"HIDDEN\" NAME=\"" + QByteArray(kFormTokenFieldName) + "\" VALUE=\""
           + Token(serverFolder, login) + "\">";
}

QString FormTokenSecretPath()
{
    QString path = ProgramPaths::SettingsFilePath();
    // For example "app.ini" gives "app.key", while "app.conf" gives "app.conf.key".
    if (path.endsWith(QStringLiteral(".ini")))
        path.chop(4);
    return path + QStringLiteral(".key");
}

QList<FormField> FormFields(const QByteArray& formData)
{
    QList<FormField> fields;
    for (const QByteArray& pair : formData.split('&')) {
        // A pair without "=" has an empty value; name and value are decoded apart, so a "%3D"
        // inside a value stays data.
        const qsizetype eq = pair.indexOf('=');
        fields.append(FormField{UrlDecode(eq < 0 ? pair : pair.left(eq)),
                                UrlDecode(eq < 0 ? QByteArray() : pair.mid(eq + 1))});
    }
    return fields;
}

std::optional<QByteArray> FormFieldValue(const QByteArray& formData, const QByteArray& name)
{
    // The first field with the name wins; later repeats are ignored.
    for (const FormField& field : FormFields(formData))
        if (field.name == name)
            return field.value;
    return std::nullopt;
}
