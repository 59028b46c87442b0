#pragma once
// The token that the report forms carry, so that only a page this server
// wrote can post to it: a keyed hash of the mailbox under a random secret
// that never leaves the machine. The secret lives in a file readable by its
// owner only, beside the settings, made at first use.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The form field that carries the token.
inline constexpr char kFormTokenFieldName[] = "Tarnock:Token";
// Bytes of secret.
constexpr int kFormTokenSecretBytes = 32;

class FormTokens {
public:
    explicit FormTokens(QString secretPath);

    // The mailbox's token: the first 32 hexadecimal digits (lower case) of
    // HMAC-SHA256 of server folder, "/" and login under the secret. Empty
    // when no secret could be read or made (then no token matches).
    QByteArray Token(const QByteArray& serverFolder, const QByteArray& login);
    // Compared in time that does not depend on where they differ.
    bool Matches(const QByteArray& serverFolder, const QByteArray& login, const QByteArray& given);
    // The hidden input of the forms: <INPUT TYPE="HIDDEN" NAME="Tarnock:Token" VALUE="...">
    QByteArray Field(const QByteArray& serverFolder, const QByteArray& login);

    // Why the secret could not be had; empty when it is there.
    QString error() const { return error_; }
    QString secretPath() const { return path_; }

private:
    bool Load();

    QString path_;
    QByteArray secret_;
    QString error_;
};

// The secret file beside the settings: the settings file's name with the
// extension "key".
QString FormTokenSecretPath();

// The fields of form data (name=value pairs joined by "&"), in order: the
// data is split at "&", each pair at its first "=", and only then are name
// and value decoded, so that an encoded "&", "=", "+" or "%" stays inside
// its part. A pair without "=" is a name with an empty value.
struct FormField {
    QByteArray name;
    QByteArray value;
};
QList<FormField> FormFields(const QByteArray& formData);

// The value of the first field of that name; none when no field has it.
std::optional<QByteArray> FormFieldValue(const QByteArray& formData, const QByteArray& name);
