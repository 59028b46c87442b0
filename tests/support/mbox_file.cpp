/*
 * Writes and counts messages in mbox text. AppendToMbox builds the whole addition in memory and
 * writes it in one append, so a file that cannot be opened gets nothing. MboxMessageCount reads
 * text back in the layout the writer produces, counting separator lines that follow an empty line.
 */
#include "mbox_file.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

bool AppendToMbox(const QString& path, const std::vector<QByteArray>& messages, QString* error)
{
    QByteArray out;
    // The separator's date as asctime writes it: "Tue Dec  5 14:50:32 2023".
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QLocale c = QLocale::c();
    // A field width of 2 pads a one-digit day with a space (" 5"). The C locale keeps day and
    // month names English whatever the test's locale.
    const QByteArray date = (c.toString(now, QStringLiteral("ddd MMM ")) + QStringLiteral("%1").arg(now.date().day(), 2)
                             + c.toString(now, QStringLiteral(" hh:mm:ss yyyy")))
                                .toLatin1();
    for (QByteArray data : messages) {
        data.replace("\r\n", "\n");
        if (data.startsWith("From ")) {
            const qsizetype lf = data.indexOf('\n');
            // A message that is only a "From " line with no line end becomes its own separator and
            // leaves an empty body.
            out += data.left(lf < 0 ? data.size() : lf) + '\n';
            data = lf < 0 ? QByteArray() : data.mid(lf + 1);
        } else {
            out += "From tester@example.org " + date + '\n';
        }
        QList<QByteArray> lines = data.split('\n');
        for (QByteArray& line : lines)
            if (line.startsWith("From "))
                line.prepend('>');
        QByteArray text = lines.join('\n');
        if (!text.endsWith('\n'))
            text += '\n';
        // For example "Subject: x\n" becomes "Subject: x\n\n", so its header ends there.
        if (!text.contains("\n\n"))
            text += '\n';
        // The empty line after each message is what lets MboxMessageCount see the next "From "
        // line as a separator.
        out += text + '\n';
    }
    QFile f(path);
    // The exists check comes first because opening in Append mode would create a missing file.
    if (!f.exists() || !f.open(QIODevice::Append) || f.write(out) != out.size()) {
        if (error)
            *error = QStringLiteral("cannot append to %1").arg(path);
        return false;
    }
    return true;
}

int MboxMessageCount(const QByteArray& mbox)
{
    int n = 0;
    bool afterEmpty = true;  // the file's start counts as after an empty line
    bool inFirstHeader = false;
    for (qsizetype i = 0; i < mbox.size();) {
        const qsizetype lf = mbox.indexOf('\n', i);
        const qsizetype end = lf < 0 ? mbox.size() : lf;
        // For example "From a\nX: 1\n\nFrom b\n" counts 2. A "From " line right after a non-empty
        // line is body text and is not counted.
        if (afterEmpty && mbox.mid(i, 5) == "From ") {
            inFirstHeader = n == 0;
            ++n;
        } else if (inFirstHeader && end == i) {
            inFirstHeader = false;
        } else if (inFirstHeader && mbox.mid(i, 8) == "X-IMAP: ") {
            // The folder's own data, kept as a first message that no
            // client is shown.
            --n;
            inFirstHeader = false;
        }
        afterEmpty = end == i;
        i = end + 1;
    }
    return n;
}
