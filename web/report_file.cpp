#include "web/report_file.h"

#include <QFile>

#include <unistd.h>

QByteArray TextModeBytes(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\n' && (i == 0 || text.at(i - 1) != '\r'))
            out += '\r';
        out += c;
    }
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
    if (!path_.isEmpty())
        ::unlink(path_.constData());
}
