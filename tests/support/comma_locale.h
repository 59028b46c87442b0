#pragma once
// The C library's number formatting under a locale whose decimal mark is a
// comma (de_DE), for the whole scope of one object. The locale is compiled
// once per test program into a private folder (LOCPATH), so nothing of the
// system changes; it needs the locale sources of Debian's "locales" package.
#include <QString>

class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // The locale is in force: printf writes "0,50".
    bool active() const { return active_; }
    // Why it is not, for the test's message.
    const QString& why() const { return why_; }

private:
    bool active_ = false;
    QString why_;
    QByteArray previous_;
};
