// Small stream hierarchy used to read the library's own table resources:
// memory streams, a forwarding stream and one that runs a CRC-32 over what
// passes through. Numbers are little-endian. Errors are EVStream exceptions
// that never leave the library (exports catch them).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vexlan {

class EVStream : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TVStream {
public:
    // Told of every completed read: the stream, the bytes read and their count.
    using Observer = std::function<void(TVStream&, const void*, int32_t)>;

    virtual ~TVStream() = default;

    virtual int64_t GetPosition() const = 0;
    virtual int64_t GetSize() const = 0;
    virtual void SetSize(int64_t size) = 0;
    virtual void SetObserver(Observer observer) { observer_ = std::move(observer); }
    virtual void SetPosition(int64_t position) = 0;
    virtual bool Eof() const { return GetPosition() >= GetSize(); }
    virtual int32_t Write(const void* buf, int32_t count) = 0;
    virtual int32_t Read(void* buf, int32_t count) = 0;
    // Searches at most limit bytes from the current position; found: the
    // position moves to the pattern's first byte; not found: it is restored.
    virtual bool FindPattern(const void* pattern, int32_t len, int64_t limit);

    void ReadBuffer(void* buf, int32_t count);
    uint16_t ReadWord();
    uint32_t ReadInteger();
    std::string ReadString();
    void WriteInteger(uint32_t value);
    void WriteString(const std::string& text);

    virtual const char* ClassName() const = 0;

protected:
    [[noreturn]] void RaiseStreamError(const char* message, ...) const;
    void NotifyRead(const void* buf, int32_t count);

private:
    Observer observer_;
};

class TVBaseMemStream : public TVStream {
public:
    int64_t GetPosition() const override { return position_; }
    int64_t GetSize() const override { return size_; }
    void SetSize(int64_t size) override;
    void SetPosition(int64_t position) override;
    int32_t Write(const void* buf, int32_t count) override;
    int32_t Read(void* buf, int32_t count) override;
    bool FindPattern(const void* pattern, int32_t len, int64_t limit) override;
    virtual void SetCapacity(int64_t capacity) = 0;

    int64_t Capacity() const { return capacity_; }
    const uint8_t* Memory() const { return memory_; }

protected:
    uint8_t* memory_ = nullptr;
    int64_t position_ = 0;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
};

// Owns its block and grows it on writes.
class TVMemStream : public TVBaseMemStream {
public:
    ~TVMemStream() override;
    void SetCapacity(int64_t capacity) override;
    const char* ClassName() const override { return "TVMemStream"; }
};

// Wraps a block it does not own (resource data); it cannot be written.
class TVReadOnlyMemStream : public TVBaseMemStream {
public:
    TVReadOnlyMemStream(const void* data, int64_t size);
    void SetSize(int64_t size) override;
    int32_t Write(const void* buf, int32_t count) override;
    void SetCapacity(int64_t capacity) override;
    const char* ClassName() const override { return "TVReadOnlyMemStream"; }
};

// Forwards every operation to an inner stream.
class TVStreamOnStream : public TVStream {
public:
    TVStreamOnStream(TVStream* inner, bool ownsInner);
    ~TVStreamOnStream() override;
    int64_t GetPosition() const override { return inner_->GetPosition(); }
    int64_t GetSize() const override { return inner_->GetSize(); }
    void SetSize(int64_t size) override { inner_->SetSize(size); }
    void SetPosition(int64_t position) override { inner_->SetPosition(position); }
    bool Eof() const override { return inner_->Eof(); }
    int32_t Write(const void* buf, int32_t count) override { return inner_->Write(buf, count); }
    int32_t Read(void* buf, int32_t count) override;
    const char* ClassName() const override { return "TVStreamOnStream"; }

protected:
    TVStream* inner_;
    bool ownsInner_;
};

// With its check on, every byte read or written runs through the CRC-32
// register, which starts at 0xFFFFFFFF and is never inverted.
class TVCRCStreamOnStream : public TVStreamOnStream {
public:
    using TVStreamOnStream::TVStreamOnStream;
    void SetCheck(bool on);
    bool Check() const { return check_; }
    uint32_t Crc() const { return crc_; }
    int32_t Write(const void* buf, int32_t count) override;
    int32_t Read(void* buf, int32_t count) override;
    const char* ClassName() const override { return "TVCRCStreamOnStream"; }

private:
    bool check_ = false;
    uint32_t crc_ = 0xFFFFFFFFu;
};

} // namespace vexlan
