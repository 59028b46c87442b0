#pragma once
// Splits a byte stream into lines, incrementally and with a bound, so that a
// peer can never make us buffer without limit.
#include <QByteArray>
#include <cstddef>

class LineReader {
public:
    enum Result { Line, NeedMore, TooLong };

    explicit LineReader(std::size_t maxLine) : maxLine_(maxLine) {}

    void feed(const QByteArray& bytes) { buffer_.append(bytes); }

    // Takes the next complete line, without its LF and a CR before it.
    // TooLong: the line (without its end) exceeds the bound; the reader is
    // then spent and keeps answering TooLong.
    Result next(QByteArray& line);

    // The buffer as it stands: at its start it may still hold lines already
    // taken (it is compacted when more is needed).
    const QByteArray& pending() const { return buffer_; }
    // Bytes received and not yet taken as a line.
    qsizetype buffered() const { return buffer_.size() - pos_; }
    void clear() { buffer_.clear(); pos_ = 0; tooLong_ = false; }
    std::size_t maxLine() const { return maxLine_; }

private:
    QByteArray buffer_;
    qsizetype pos_ = 0;
    std::size_t maxLine_;
    bool tooLong_ = false;
};
