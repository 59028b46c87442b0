#include "textlib/streams.h"

#include "textlib/crc32.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vexlan {

namespace {
// Chunk of the generic pattern search: twice the pattern, at least this much.
constexpr int32_t kFindChunkMin = 32768;
} // namespace

void TVStream::RaiseStreamError(const char* message, ...) const
{
    std::string text = message;
    if (std::strchr(message, '%')) {
        char buf[512];
        va_list args;
        va_start(args, message);
        std::vsnprintf(buf, sizeof buf, message, args);
        va_end(args);
        text = buf;
    }
    throw EVStream(std::string("Class ") + ClassName() + ":\r\n" + text);
}

void TVStream::NotifyRead(const void* buf, int32_t count)
{
    if (observer_)
        observer_(*this, buf, count);
}

bool TVStream::FindPattern(const void* pattern, int32_t len, int64_t limit)
{
    if (len <= 0 || limit < len)
        return false;
    const int64_t start = GetPosition();
    const int32_t chunk = std::max(2 * len, kFindChunkMin);
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    int64_t base = start; // stream position of buf[0]
    int32_t have = 0;
    int64_t remaining = limit;
    for (;;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(chunk - have, remaining));
        const int32_t got = want > 0 ? Read(buf.data() + have, want) : 0;
        remaining -= got;
        have += got;
        for (int32_t i = 0; i + len <= have; ++i) {
            if (std::memcmp(buf.data() + i, pattern, static_cast<size_t>(len)) == 0) {
                SetPosition(base + i);
                return true;
            }
        }
        if (got == 0 || remaining == 0)
            break;
        // Keep len - 1 bytes of overlap for a pattern cut by the chunk end.
        const int32_t keep = std::min(have, len - 1);
        std::memmove(buf.data(), buf.data() + have - keep, static_cast<size_t>(keep));
        base += have - keep;
        have = keep;
    }
    SetPosition(start);
    return false;
}

void TVStream::ReadBuffer(void* buf, int32_t count)
{
    if (count != 0 && Read(buf, count) != count)
        RaiseStreamError("Read after end error");
}

uint16_t TVStream::ReadWord()
{
    uint8_t b[2];
    ReadBuffer(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t TVStream::ReadInteger()
{
    uint8_t b[4];
    ReadBuffer(b, 4);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::string TVStream::ReadString()
{
    const uint32_t len = ReadInteger();
    if (len > static_cast<uint64_t>(std::max<int64_t>(0, GetSize() - GetPosition())))
        RaiseStreamError("Read after end error");
    std::string text(len, '\0');
    ReadBuffer(text.data(), static_cast<int32_t>(len));
    return text;
}

void TVStream::WriteInteger(uint32_t value)
{
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Write(b, 4);
}

void TVStream::WriteString(const std::string& text)
{
    WriteInteger(static_cast<uint32_t>(text.size()));
    Write(text.data(), static_cast<int32_t>(text.size()));
}

void TVBaseMemStream::SetSize(int64_t size)
{
    if (size < 0)
        RaiseStreamError("Error in parameters");
    if (size > capacity_)
        SetCapacity(size);
    size_ = size;
    position_ = std::min(position_, size_);
}

void TVBaseMemStream::SetPosition(int64_t position)
{
    if (position < 0 || position > size_)
        RaiseStreamError("Seek error (%d)", static_cast<int>(position));
    position_ = position;
}

int32_t TVBaseMemStream::Write(const void* buf, int32_t count)
{
    if (count <= 0)
        return 0;
    const int64_t needed = position_ + count;
    if (needed > capacity_) {
        int64_t delta;
        if (capacity_ > 0x100000)
            delta = capacity_ / 8 + 0x20000;
        else if (capacity_ <= 64)
            delta = 16;
        else
            delta = capacity_ / 4;
        const int64_t grown = std::max(needed, capacity_ + delta);
        SetCapacity((grown + 3) & ~int64_t(3));
    }
    std::memcpy(memory_ + position_, buf, static_cast<size_t>(count));
    position_ += count;
    size_ = std::max(size_, position_);
    return count;
}

int32_t TVBaseMemStream::Read(void* buf, int32_t count)
{
    const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(size_ - position_, 0, std::max(count, 0)));
    if (n > 0) {
        std::memcpy(buf, memory_ + position_, static_cast<size_t>(n));
        position_ += n;
    }
    NotifyRead(buf, n);
    return n;
}

bool TVBaseMemStream::FindPattern(const void* pattern, int32_t len, int64_t limit)
{
    if (len <= 0)
        return false;
    const int64_t end = std::min(size_, position_ + std::max<int64_t>(limit, 0));
    const auto* p = static_cast<const uint8_t*>(pattern);
    for (int64_t i = position_; i + len <= end; ++i) {
        if (std::memcmp(memory_ + i, p, static_cast<size_t>(len)) == 0) {
            position_ = i;
            return true;
        }
    }
    return false;
}

TVMemStream::~TVMemStream()
{
    std::free(memory_);
}

void TVMemStream::SetCapacity(int64_t capacity)
{
    if (capacity < 0)
        RaiseStreamError("Error in parameters");
    if (capacity == capacity_)
        return;
    void* block = capacity ? std::realloc(memory_, static_cast<size_t>(capacity)) : nullptr;
    if (capacity && !block)
        throw std::bad_alloc();
    if (!capacity)
        std::free(memory_);
    memory_ = static_cast<uint8_t*>(block);
    capacity_ = capacity;
    size_ = std::min(size_, capacity_);
    position_ = std::min(position_, size_);
}

TVReadOnlyMemStream::TVReadOnlyMemStream(const void* data, int64_t size)
{
    memory_ = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    size_ = capacity_ = std::max<int64_t>(size, 0);
}

void TVReadOnlyMemStream::SetSize(int64_t)
{
    RaiseStreamError("Method not applicable");
}

int32_t TVReadOnlyMemStream::Write(const void*, int32_t)
{
    RaiseStreamError("Method not applicable");
}

void TVReadOnlyMemStream::SetCapacity(int64_t)
{
    RaiseStreamError("Method not applicable");
}

TVStreamOnStream::TVStreamOnStream(TVStream* inner, bool ownsInner)
    : inner_(inner), ownsInner_(ownsInner)
{
}

TVStreamOnStream::~TVStreamOnStream()
{
    if (ownsInner_)
        delete inner_;
}

int32_t TVStreamOnStream::Read(void* buf, int32_t count)
{
    const int32_t n = inner_->Read(buf, count);
    NotifyRead(buf, n);
    return n;
}

void TVCRCStreamOnStream::SetCheck(bool on)
{
    check_ = on;
    crc_ = 0xFFFFFFFFu;
}

int32_t TVCRCStreamOnStream::Write(const void* buf, int32_t count)
{
    const int32_t n = inner_->Write(buf, count);
    if (check_ && n > 0)
        crc_ = UpdateCRC32(crc_, buf, static_cast<size_t>(n));
    return n;
}

int32_t TVCRCStreamOnStream::Read(void* buf, int32_t count)
{
    const int32_t n = inner_->Read(buf, count);
    if (check_ && n > 0)
        crc_ = UpdateCRC32(crc_, buf, static_cast<size_t>(n));
    NotifyRead(buf, n);
    return n;
}

} // namespace vexlan
