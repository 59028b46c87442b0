#pragma once
// The mailbox of the POP3 benchmarks: messages of about 5 KB, every 16th
// body line beginning with a dot so that stuffing is part of the work.
#include <QByteArray>

#include <vector>

inline std::vector<QByteArray> MakeBenchMessages(int count, const QByteArray& idTag)
{
    std::vector<QByteArray> out;
    out.reserve(count);
    for (int i = 1; i <= count; ++i) {
        QByteArray m = "From: sender" + QByteArray::number(i) + "@example.org\r\n"
                       "To: reader@example.org\r\n"
                       "Subject: benchmark message " + QByteArray::number(i) + "\r\n"
                       "Message-ID: <" + idTag + "." + QByteArray::number(i) + "@example.org>\r\n"
                       "Date: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
                       "\r\n";
        int line = 0;
        while (m.size() < 5000) {
            m += (line % 16 == 0 ? "." : "") + QByteArray("line ") + QByteArray::number(line)
                 + " of the body, some ordinary text to fill about seventy columns\r\n";
            ++line;
        }
        out.push_back(m);
    }
    return out;
}
