/*
 * Puts the C library's LC_NUMERIC under a comma-decimal locale for one object's lifetime. The
 * constructor asks CompiledLocaleFolder for a folder holding the locale built by localedef, points
 * LOCPATH at it, switches LC_NUMERIC and checks the switch by formatting 0.5. The destructor puts
 * back the saved LC_NUMERIC name and removes LOCPATH. Any failure leaves active_ false and the
 * reason in why_.
 */
#include "comma_locale.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr char kLocaleName[] = "de_DE.UTF-8";

// Compiles the locale at most once; the folder lives as long as the program
// and goes with it.
const QTemporaryDir* CompiledLocaleFolder(QString* why)
{
    // Function-local statics: only the first call runs localedef, and later calls report its
    // outcome, so a failed build is not retried and the same error comes back each time.
    static std::unique_ptr<QTemporaryDir> folder;
    static QString error;
    static bool tried = false;
    if (!tried) {
        tried = true;
        auto dir = std::make_unique<QTemporaryDir>();
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"),
                        {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                         dir->filePath(QString::fromLatin1(kLocaleName))});
        // Success needs a normal exit within 60 seconds and the compiled locale folder to exist;
        // the exit code itself is not checked.
        if (!localedef.waitForFinished(60000) || localedef.exitStatus() != QProcess::NormalExit
            || !QDir(dir->filePath(QString::fromLatin1(kLocaleName))).exists()) {
            error = QStringLiteral("localedef failed (is the \"locales\" package installed?): ")
                + QString::fromLocal8Bit(localedef.readAllStandardError());
        } else {
            folder = std::move(dir);
        }
    }
    if (why)
        *why = error;
    return folder.get();
}

} // namespace

CommaDecimalLocale::CommaDecimalLocale()
{
    const QTemporaryDir* folder = CompiledLocaleFolder(&why_);
    if (!folder)
        return;
    // Saved before the switch so the destructor can restore it; while it stays empty, as on any
    // early return above, the destructor restores nothing.
    previous_ = std::setlocale(LC_NUMERIC, nullptr);
    ::setenv("LOCPATH", QFile::encodeName(folder->path()).constData(), 1);
    if (!std::setlocale(LC_NUMERIC, kLocaleName)) {
        why_ = QStringLiteral("setlocale(LC_NUMERIC, de_DE.UTF-8) failed");
        return;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", 0.5);
    active_ = QByteArray(buf) == "0,50";
    if (!active_)
        why_ = QStringLiteral("printf still writes ") + QString::fromLatin1(buf);
}

CommaDecimalLocale::~CommaDecimalLocale()
{
    if (!previous_.isEmpty())
        std::setlocale(LC_NUMERIC, previous_.constData());
    ::unsetenv("LOCPATH");
}
