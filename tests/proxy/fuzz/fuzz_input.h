#pragma once
// The shape of an input of the POP3 and intake fuzzers: its first line
// holds the settings of the run (letters, some followed by a number), the
// rest is the byte stream the peer sends. An input without a line feed is
// all settings and no stream. The seeds are real sessions with an empty or
// short first line, so the fuzzer mutates the settings and the stream alike.
#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

struct FuzzInput {
    QByteArray settings;
    QByteArray stream;

    FuzzInput(const std::uint8_t* data, std::size_t size)
    {
        const QByteArray all(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        const qsizetype lf = all.indexOf('\n');
        settings = lf < 0 ? all : all.left(lf);
        stream = lf < 0 ? QByteArray() : all.mid(lf + 1);
    }

    bool has(char letter) const { return settings.contains(letter); }

    // "xn": the stream repeated n times, kept within cap bytes, so that a
    // short input reaches the bounds of long lines and long replies.
    void Repeat(qsizetype cap)
    {
        const qint64 times = qBound<qint64>(1, number('x', 1), cap / qMax<qsizetype>(1, stream.size()));
        stream = stream.repeated(static_cast<qsizetype>(times));
    }

    // The decimal number right after the first occurrence of letter (at
    // most six digits), or fallback when the letter or its digits are missing.
    qint64 number(char letter, qint64 fallback) const
    {
        const qsizetype at = settings.indexOf(letter);
        if (at < 0)
            return fallback;
        qint64 n = 0;
        qsizetype i = at + 1;
        for (; i < settings.size() && i <= at + 6 && settings[i] >= '0' && settings[i] <= '9'; ++i)
            n = n * 10 + (settings[i] - '0');
        return i == at + 1 ? fallback : n;
    }

    // The stream cut where the peer's writes would end: pieces of "/n"
    // bytes each ("/1" byte by byte), or, without "/", at each line feed
    // (a peer that writes a line at a time). What follows the 4096th piece
    // comes as one: a long stream cut finely only costs the run time.
    QList<QByteArray> pieces() const
    {
        QList<QByteArray> out;
        const qint64 size = number('/', 0);
        qsizetype pos = 0;
        while (pos < stream.size()) {
            qsizetype end;
            if (out.size() == 4095) {
                end = stream.size();
            } else if (size > 0) {
                end = pos + static_cast<qsizetype>(size);
            } else {
                const qsizetype lf = stream.indexOf('\n', pos);
                end = lf < 0 ? stream.size() : lf + 1;
            }
            end = qMin(end, stream.size());
            out.append(stream.mid(pos, end - pos));
            pos = end;
        }
        return out;
    }
};

// The lines a POP3 peer reads from bytes: each ends at a line feed, without
// it and one carriage return before it; an unended rest is no line yet.
inline QList<QByteArray> CompleteLines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype pos = 0;
    for (qsizetype lf; (lf = bytes.indexOf('\n', pos)) >= 0; pos = lf + 1) {
        QByteArray line = bytes.mid(pos, lf - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(line);
    }
    return lines;
}
