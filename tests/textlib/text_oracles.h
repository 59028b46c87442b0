// Converters nobody here wrote, for the oracle tests: glibc's iconv and ICU,
// each turning bytes into UTF-16 and back. A result is nullopt when the
// oracle refuses the input (no character, an invalid sequence).
#pragma once

#include <iconv.h>
#if TEXTLIB_HAVE_ICU
#include <unicode/ucnv.h>
#endif

#include <optional>
#include <string>

class TextOracle {
public:
    virtual ~TextOracle() = default;
    virtual bool ok() const = 0;
    virtual std::string name() const = 0;
    virtual std::optional<std::u16string> decode(const std::string& in) = 0;
    virtual std::optional<std::string> encode(const std::u16string& in) = 0;
};

class IconvText : public TextOracle {
public:
    explicit IconvText(const char* charset)
        : charset_(charset), to_(iconv_open("UTF-16LE", charset)), from_(iconv_open(charset, "UTF-16LE"))
    {
    }
    ~IconvText() override
    {
        if (to_ != iconv_t(-1))
            iconv_close(to_);
        if (from_ != iconv_t(-1))
            iconv_close(from_);
    }
    IconvText(const IconvText&) = delete;
    IconvText& operator=(const IconvText&) = delete;
    bool ok() const override { return to_ != iconv_t(-1) && from_ != iconv_t(-1); }
    std::string name() const override { return "iconv " + charset_; }
    std::optional<std::u16string> decode(const std::string& in) override
    {
        std::string out;
        if (!run(to_, in, out) || out.size() % 2)
            return std::nullopt;
        return std::u16string(reinterpret_cast<const char16_t*>(out.data()), out.size() / 2);
    }
    std::optional<std::string> encode(const std::u16string& in) override
    {
        std::string out;
        if (!run(from_, std::string(reinterpret_cast<const char*>(in.data()), in.size() * 2), out))
            return std::nullopt;
        return out;
    }

private:
    // From the initial state, flushed at the end: some tables hold a letter
    // back to combine it with the next.
    static bool run(iconv_t cd, const std::string& in, std::string& out)
    {
        out.assign(in.size() * 8 + 16, '\0');
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = out.data();
        size_t ol = out.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || iconv(cd, nullptr, nullptr, &op, &ol) == size_t(-1))
            return false;
        out.resize(out.size() - ol);
        return true;
    }
    std::string charset_;
    iconv_t to_;
    iconv_t from_;
};

#if TEXTLIB_HAVE_ICU
// Round-trip mappings only: no fallbacks, and the stop callbacks.
class IcuText : public TextOracle {
public:
    explicit IcuText(const char* charset) : charset_(charset)
    {
        UErrorCode e = U_ZERO_ERROR;
        cnv_ = ucnv_open(charset, &e);
        if (U_FAILURE(e)) {
            cnv_ = nullptr;
            return;
        }
        ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
        ucnv_setFallback(cnv_, false);
    }
    ~IcuText() override
    {
        if (cnv_)
            ucnv_close(cnv_);
    }
    IcuText(const IcuText&) = delete;
    IcuText& operator=(const IcuText&) = delete;
    bool ok() const override { return cnv_ != nullptr; }
    std::string name() const override { return "ICU " + charset_; }
    std::optional<std::u16string> decode(const std::string& in) override
    {
        std::u16string out(in.size() * 2 + 8, u'\0');
        UErrorCode e = U_ZERO_ERROR;
        ucnv_resetToUnicode(cnv_);
        const int32_t n = ucnv_toUChars(cnv_, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                        in.data(), static_cast<int32_t>(in.size()), &e);
        if (U_FAILURE(e))
            return std::nullopt;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    std::optional<std::string> encode(const std::u16string& in) override
    {
        std::string out(in.size() * 8 + 16, '\0');
        UErrorCode e = U_ZERO_ERROR;
        ucnv_resetFromUnicode(cnv_);
        const int32_t n = ucnv_fromUChars(cnv_, out.data(), static_cast<int32_t>(out.size()),
                                          reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                          &e);
        if (U_FAILURE(e))
            return std::nullopt;
        out.resize(static_cast<size_t>(n));
        return out;
    }

private:
    std::string charset_;
    UConverter* cnv_;
};
#endif
