#include "platform/line_reader.h"

LineReader::Result LineReader::next(QByteArray& line)
{
    if (tooLong_)
        return TooLong;
    const qsizetype lf = buffer_.indexOf('\n', pos_);
    if (lf < 0) {
        // The bound counts the line without its end; a lone CR may still be
        // the first half of CR LF.
        qsizetype have = buffer_.size() - pos_;
        if (have > 0 && buffer_.endsWith('\r'))
            --have;
        if (static_cast<std::size_t>(have) > maxLine_) {
            tooLong_ = true;
            return TooLong;
        }
        if (pos_ > 0) {
            buffer_.remove(0, pos_);
            pos_ = 0;
        }
        return NeedMore;
    }
    qsizetype end = lf;
    if (end > pos_ && buffer_.at(end - 1) == '\r')
        --end;
    if (static_cast<std::size_t>(end - pos_) > maxLine_) {
        tooLong_ = true;
        return TooLong;
    }
    line = buffer_.mid(pos_, end - pos_);
    pos_ = lf + 1;
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    }
    return Line;
}
