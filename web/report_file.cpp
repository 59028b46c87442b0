/*
 * Writes report files through QSaveFile, so the text goes to a temporary file that replaces the
 * target only at commit, and bare line feeds become CR LF on each write. Create must succeed
 * before Write does anything. Commit and Remove both release the file, after which Write is
 * ignored.
 */
#include "web/report_file.h"

#include <QFile>

#include <unistd.h>

QByteArray TextModeBytes(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    qsizetype from = 0;
    // An LF already preceded by CR is skipped. Otherwise the text up to the LF is copied and a CR
    // added, and from stays on the LF so it is copied next. Example: "a\nb" gives "a\r\nb".
    for (qsizetype lf = text.indexOf('\n'); lf >= 0; lf = text.indexOf('\n', lf + 1)) {
        if (lf > 0 && text.at(lf - 1) == '\r')
            continue;
        out.append(text.constData() + from, lf - from);
        out.append('\r');
        from = lf;
    }
    out.append(text.constData() + from, text.size() - from);
    return out;
}

bool ReportFile::Create(const QByteArray& path)
{
    path_ = path;
    auto file = std::make_unique<QSaveFile>(QFile::decodeName(path));
    if (!file->open(QIODevice::WriteOnly))
        return false;
    file_ = std::move(file);
    return true;
}

void ReportFile::Write(const QByteArray& text)
{
    if (file_)
        file_->write(TextModeBytes(text));
}

bool ReportFile::Commit()
{
    if (!file_)
        return false;
    const bool done = file_->commit();
    file_.reset();
    return done;
}

void ReportFile::Remove()
{
    if (file_) {
        file_->cancelWriting();
        file_.reset();
    }
    // The path is unlinked even when no file is open, for example after a Commit.
    if (!path_.isEmpty())
        ::unlink(path_.constData());
}
