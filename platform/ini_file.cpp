/*
 * Holds an INI file as a list of sections, each a list of lines that keep the raw text beside a
 * parsed key and value, so saving writes back comments, blank lines and order. The first section
 * is an unnamed one for lines before any header. Reads match section and key names
 * case-insensitively, in file order. Writes change the first matching key or insert a new one, and
 * Save writes the text through WriteFileAtomically.
 */
#include "platform/ini_file.h"

#include "platform/atomic_file.h"
#include "platform/decimal_text.h"

#include <QFile>
#include <QLocale>

#include <charconv>

namespace {
bool sameName(const QByteArray& a, const QByteArray& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

IniFile::IniFile(QString path) : path_(std::move(path)) {}

bool IniFile::Load()
{
    sections_.clear();
    QFile f(path_);
    // A missing file loads as empty and succeeds; only a file that exists but cannot be opened
    // fails.
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    FromText(f.readAll());
    return true;
}

void IniFile::FromText(const QByteArray& text)
{
    sections_.clear();
    sections_.push_back(Section{});
    for (QByteArray raw : text.split('\n')) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QByteArray t = raw.trimmed();
        if (t.startsWith('[') && t.endsWith(']')) {
            // The name is trimmed inside the brackets, so [ Main ] names Main; a repeated header
            // starts a second section with the same name.
            sections_.push_back(Section{t.mid(1, t.size() - 2).trimmed(), {}});
            continue;
        }
        Line line{raw, {}, {}};
        const qsizetype eq = raw.indexOf('=');
        // Lines starting with ; and lines with nothing before = keep only their raw text.
        if (eq > 0 && !t.startsWith(';')) {
            line.key = raw.left(eq).trimmed();
            line.value = raw.mid(eq + 1).trimmed();
        }
        sections_.back().lines.push_back(std::move(line));
    }
    // The split leaves one empty line for a final line end.
    auto& last = sections_.back().lines;
    if (!last.empty() && last.back().raw.isEmpty() && last.back().key.isEmpty())
        last.pop_back();
}

QByteArray IniFile::ToText() const
{
    QByteArray out;
    for (const Section& s : sections_) {
        // Only the leading unnamed section is written without a header.
        if (!s.name.isEmpty() || &s != &sections_.front())
            out += "[" + s.name + "]\r\n";
        for (const Line& l : s.lines) {
            if (l.key.isEmpty())
                out += l.raw + "\r\n";
            else
                out += l.key + "=" + l.value + "\r\n";
        }
    }
    return out;
}

bool IniFile::Save(QString* error) const
{
    return WriteFileAtomically(path_, ToText(), error);
}

const IniFile::Line* IniFile::find(const QByteArray& section, const QByteArray& key) const
{
    // Every section of that name is searched, so a key in a later duplicate section is found when
    // the first lacks it.
    for (const Section& s : sections_) {
        if (!sameName(s.name, section))
            continue;
        for (const Line& l : s.lines)
            if (!l.key.isEmpty() && sameName(l.key, key))
                return &l;
    }
    return nullptr;
}

IniFile::Section& IniFile::sectionFor(const QByteArray& section)
{
    for (Section& s : sections_)
        if (sameName(s.name, section) && !(s.name.isEmpty() && &s == &sections_.front()))
            return s;
    // Before any Load or FromText there are no sections; the unnamed first one is added so the new
    // section is not taken for it.
    if (sections_.empty())
        sections_.push_back(Section{});
    sections_.push_back(Section{section, {}});
    return sections_.back();
}

bool IniFile::ValueExists(const QByteArray& section, const QByteArray& key) const
{
    return find(section, key) != nullptr;
}

QByteArray IniFile::ReadString(const QByteArray& section, const QByteArray& key,
                               const QByteArray& def) const
{
    const Line* l = find(section, key);
    return l ? l->value : def;
}

int IniFile::ReadInteger(const QByteArray& section, const QByteArray& key, int def) const
{
    const Line* l = find(section, key);
    if (!l)
        return def;
    QByteArray v = l->value;
    bool ok = false;
    int result;
    // "$1F" and "0x1F" both read as 31, anything else as decimal; a value that fails to parse
    // gives def.
    if (v.startsWith('$'))
        result = v.mid(1).toInt(&ok, 16);
    else if (v.startsWith("0x") || v.startsWith("0X"))
        result = v.mid(2).toInt(&ok, 16);
    else
        result = v.toInt(&ok, 10);
    return ok ? result : def;
}

bool IniFile::ReadBool(const QByteArray& section, const QByteArray& key, bool def) const
{
    // Any nonzero integer is true; text such as "yes" fails to parse and gives def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::ReadFloat(const QByteArray& section, const QByteArray& key, double def) const
{
    const Line* l = find(section, key);
    if (!l)
        return def;
    // The file may come from a run under another locale: either mark is the
    // decimal one, never a digit-group mark.
    return ParseDecimal(l->value).value_or(def);
}

void IniFile::WriteString(const QByteArray& section, const QByteArray& key, const QByteArray& value)
{
    Section& s = sectionFor(section);
    for (Line& l : s.lines) {
        if (!l.key.isEmpty() && sameName(l.key, key)) {
            l.value = value;
            return;
        }
    }
    // New keys go after the section's last key, before trailing blank lines.
    auto pos = s.lines.end();
    // Example: with lines a=1, blank, blank, the new b=2 lands after a=1 and before both blanks.
    while (pos != s.lines.begin() && (pos - 1)->key.isEmpty() && (pos - 1)->raw.trimmed().isEmpty())
        --pos;
    s.lines.insert(pos, Line{{}, key, value});
}

void IniFile::WriteInteger(const QByteArray& section, const QByteArray& key, int value)
{
    WriteString(section, key, QByteArray::number(value));
}

void IniFile::WriteBool(const QByteArray& section, const QByteArray& key, bool value)
{
    WriteInteger(section, key, value ? 1 : 0);
}

void IniFile::WriteFloat(const QByteArray& section, const QByteArray& key, double value)
{
    QLocale loc = QLocale::system();
    // Group marks are left out because ParseDecimal rejects a second mark; the locale's decimal
    // mark, comma or point, reads back either way.
    loc.setNumberOptions(QLocale::OmitGroupSeparator);
    WriteString(section, key, loc.toString(value, 'g', 15).toLatin1());
}

void IniFile::WriteSingle(const QByteArray& section, const QByteArray& key, float value)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    // to_chars gives the shortest text that reads back as the same float; on failure an empty
    // value is written.
    QByteArray text(buf, ec == std::errc() ? end - buf : 0);
    const QString point = QLocale::system().decimalPoint();
    if (point != QStringLiteral("."))
        text.replace('.', point.toLatin1());
    WriteString(section, key, text);
}

void IniFile::DeleteKey(const QByteArray& section, const QByteArray& key)
{
    for (Section& s : sections_) {
        if (!sameName(s.name, section))
            continue;
        // The key is removed from every section of that name, duplicates included.
        std::erase_if(s.lines, [&](const Line& l) { return !l.key.isEmpty() && sameName(l.key, key); });
    }
}
