#include "proxy/header_intake.h"

#include "platform/decimal_text.h"
#include "proxy/header_decoding.h"
#include "proxy/vexlan_binding.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace {

bool startsWithNoCase(const QByteArray& text, const char* prefix)
{
    const qsizetype n = qstrlen(prefix);
    return text.size() >= n && qstrnicmp(text.constData(), prefix, n) == 0;
}

} // namespace

bool SplitHeaderLine(const QByteArray& line, QByteArray& name, QByteArray& value)
{
    if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
        qsizetype i = 0;
        while (i < line.size() && static_cast<unsigned char>(line[i]) <= 32)
            ++i;
        name.clear();
        value = line.mid(i);
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return false;
    name = line.left(colon);
    value = line.mid(colon + 1);
    return true;
}

QByteArray RenameForeignOwnLine(const QByteArray& line)
{
    if (!startsWithNoCase(line, kOwnHeaderPrefix))
        return line;
    // Body lines too: a stored header switches back to header parsing at the
    // first body line with the prefix, so none may come from outside.
    return QByteArray(kForeignHeaderPrefix) + line.mid(qstrlen(kOwnHeaderPrefix));
}

QByteArray RenameForeignPseudoField(const QByteArray& line)
{
    // Case folding never turns another character into "[".
    if (!line.startsWith('['))
        return line;
    return kForeignPseudoFieldPrefix + line;
}

QByteArray SingleLineValue(const QByteArray& value)
{
    QByteArray out = value;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = ' ';
    }
    return out;
}

QByteArray OwnHeaderLine(const char* name, const QByteArray& value)
{
    return QByteArray(name) + ": " + SingleLineValue(value);
}

QByteArray DecisionNumber(double value)
{
    // Not printf: that follows the locale and would write "0,87" under a
    // comma locale.
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    QByteArray text(buf, ec == std::errc() ? end - buf : 0);
    if (text.size() < 5)
        text.prepend(QByteArray(5 - text.size(), ' '));
    return text;
}

const HeaderField* FindHeaderField(const HeaderList& list, const QByteArray& name)
{
    for (const HeaderField& f : list)
        if (f.name.size() == name.size() && qstrnicmp(f.name.constData(), name.constData(), name.size()) == 0)
            return &f;
    return nullptr;
}

bool HasHeaderField(const HeaderList& list, const char* name)
{
    return FindHeaderField(list, QByteArray(name)) != nullptr;
}

std::optional<QByteArray> HeaderFieldValue(const HeaderList& list, const char* name)
{
    if (const HeaderField* f = FindHeaderField(list, QByteArray(name)))
        return f->value;
    return std::nullopt;
}

void ResetIntakeFlags(const IntakeFields& state, bool resetCharsetAndDecoded)
{
    state.FieldName->clear();
    if (resetCharsetAndDecoded) {
        *state.Charset = kNoCharset;
        *state.HeaderDecoded = false;
    }
    *state.BodyStarted = false;
    *state.OwnHeaderInBody = false;
}

IntakeLineResult IntakeHeaderLine(const IntakeFields& state, const QByteArray& line,
                                  const IntakeOptions& options)
{
    if (line.isEmpty()) {
        *state.BodyStarted = true;
        return IntakeLineResult::BodyStarted;
    }
    if (*state.BodyStarted && line.startsWith(kOwnHeaderPrefix))
        *state.OwnHeaderInBody = true;

    QByteArray name;
    QByteArray value;
    if (!*state.BodyStarted || *state.OwnHeaderInBody) {
        // Stored header files from before the rename, and message files
        // processed by hand, reach here unrenamed.
        if (!SplitHeaderLine(RenameForeignPseudoField(line), name, value))
            return IntakeLineResult::Skipped;
    } else {
        name = "[Body]";
        value = line;
    }

    bool decoded = false;
    const EncodedWordsResult words = DecodeEncodedWords(value);
    if (words.ran) {
        if (words.text.isEmpty()) {
            value.clear();  // decoding gave nothing
        } else if (words.decoded) {
            value = words.text;
            decoded = true;
            *state.HeaderDecoded = true;
        }
    }
    if (options.deepDecode) {
        const QByteArray text = DecodeText(value, false);
        if (!text.isEmpty())
            value = text;
    }

    if (!name.isEmpty())
        *state.FieldName = name.toLower();

    HeaderList& list = *state.List;
    HeaderField* field = nullptr;
    for (HeaderField& f : list)
        if (f.name == *state.FieldName) {
            field = &f;
            break;
        }
    if (!field) {
        if (list.size() >= kMaxIntakeFields && !startsWithNoCase(*state.FieldName, kOwnHeaderPrefix))
            return IntakeLineResult::Skipped;
        list.append(HeaderField{*state.FieldName, value.left(kMaxIntakeFieldBytes)});
        field = &list.last();
    } else if (!value.isEmpty() && field->value.size() < kMaxIntakeFieldBytes) {
        if (!decoded)
            field->value += ' ';
        field->value += value;
        field->value.truncate(kMaxIntakeFieldBytes);
    }

    if (field->name == "content-type") {
        const std::uint16_t cs = CharsetFromContentType(field->value);
        if (cs != kNoCharset)
            *state.Charset = cs;
    }
    return IntakeLineResult::Added;
}

QByteArray CharsetConversion::converted(const QByteArray& text) const
{
    if (!apply)
        return text;
    const QByteArray c = ConvertCodePage(text, from, to);
    return c.isEmpty() ? text : c;
}

CharsetConversion HeaderCharsetConversion(bool headerDecoded, std::uint16_t charset, const QByteArray& subject)
{
    CharsetConversion c;
    if (headerDecoded || !pfnConvertBufs)
        return c;
    c.to = SystemCharsetId();
    if (charset != kNoCharset) {
        c.from = static_cast<std::uint8_t>(charset);
    } else {
        const bool eightBit = std::any_of(subject.begin(), subject.end(),
                                          [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
        if (!eightBit)
            return c;
        c.from = pfnDetermineCharset(subject.constData(), static_cast<int>(subject.size()), true);
    }
    c.apply = c.from != c.to;
    return c;
}

bool UserDecisionIsMail(const QByteArray& value)
{
    return value.trimmed().compare("mail", Qt::CaseInsensitive) == 0;
}

std::int32_t HeaderInteger(const QByteArray& value)
{
    const QByteArray text = value.trimmed();
    if (text.startsWith('$')) {
        // Hexadecimal: up to eight digits, as a 32-bit value.
        const QByteArray digits = text.mid(1);
        if (digits.isEmpty() || digits.size() > 8)
            return 0;
        for (char c : digits)
            if (!std::isxdigit(static_cast<unsigned char>(c)))
                return 0;
        return static_cast<std::int32_t>(digits.toUInt(nullptr, 16));
    }
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(v);
}

StoredDecision ReadStoredDecision(const HeaderList& list)
{
    StoredDecision d;
    d.postProcessed = HasHeaderField(list, kFieldPostProcessed);
    if (auto v = HeaderFieldValue(list, kFieldUserDecision)) {
        d.hasUserDecision = true;
        d.userDecision = UserDecisionIsMail(*v) ? 0 : 1;
    }
    if (auto v = HeaderFieldValue(list, kFieldAutoDecision)) {
        d.hasAutoDecision = true;
        d.autoDecision = ParseDecimal(*v).value_or(0.0) == 1.0 ? 1 : 0;
    }
    if (auto v = HeaderFieldValue(list, kFieldSpamLikelihood)) {
        d.hasLikelihood = true;
        d.likelihood = static_cast<float>(ParseDecimal(*v).value_or(0.0));
    }
    return d;
}

bool TakeHeaderLine(qint64& taken, qint64& dropped, qsizetype lineBytes)
{
    const qint64 cost = qint64(lineBytes) + 2;
    if (dropped > 0 || taken + cost > kMaxStoredHeaderBytes) {
        dropped += cost;
        return false;
    }
    taken += cost;
    return true;
}

QByteArray HeaderCutValue(qint64 dropped)
{
    return QByteArray::number(dropped) + " bytes dropped";
}

std::optional<QByteArray> StoredTopLine(const QByteArray& line, bool inBody, qint64& taken, qint64& dropped)
{
    QByteArray stored = RenameForeignOwnLine(line);
    if (!inBody)
        stored = RenameForeignPseudoField(stored);
    // Counted as stored, renamed: the cap bounds the file. Past it the reply
    // is only read to its end.
    if (!TakeHeaderLine(taken, dropped, stored.size()))
        return std::nullopt;
    return stored;
}
