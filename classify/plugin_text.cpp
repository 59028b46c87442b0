#include "classify/plugin_text.h"

#include "proxy/header_intake.h"

#include <QString>

BSTR BstrFromText(const QByteArray& text)
{
    if (text.isEmpty())
        return nullptr;
    const QString wide = QString::fromUtf8(text);
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.utf16()), static_cast<std::uint32_t>(wide.size()));
}

QByteArray TextFromBstr(const OLECHAR* s)
{
    if (!s)
        return QByteArray();
    return QString(reinterpret_cast<const QChar*>(s), static_cast<qsizetype>(SysStringLen(s))).toUtf8();
}

QByteArray CutText(const QByteArray& text, qsizetype maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    qsizetype n = maxBytes;
    // Step back over continuation bytes to the start of the cut character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.left(n);
}

QByteArray PluginTextLine(const OLECHAR* s)
{
    if (!s)
        return QByteArray();
    // Convert no more than can survive the cut (a unit gives at most 3 bytes).
    const std::uint32_t units = std::min<std::uint32_t>(SysStringLen(s), kMaxPluginTextBytes + 1);
    const QByteArray text = QString(reinterpret_cast<const QChar*>(s), units).toUtf8();
    return SingleLineValue(CutText(text, kMaxPluginTextBytes));
}
