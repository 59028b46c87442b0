#include "proxy/font_spec.h"

#include <QList>

namespace {
int numberOrZero(const QByteArray& item)
{
    bool ok = false;
    const int v = item.toInt(&ok, 10);
    return ok ? v : 0;
}
} // namespace

FontSpec FontSpec::FromString(const QByteArray& text)
{
    FontSpec f;
    QList<QByteArray> items;
    for (const QByteArray& item : text.left(99).split(','))
        if (!item.isEmpty())
            items.append(item);
    if (items.size() > 0)
        f.name = items[0];
    if (items.size() > 1)
        f.charset = numberOrZero(items[1]);
    if (items.size() > 2)
        f.color = numberOrZero(items[2]);
    if (items.size() > 3)
        f.size = numberOrZero(items[3]);
    if (items.size() > 4)
        f.style = numberOrZero(items[4]);
    return f;
}

QByteArray FontSpec::ToString() const
{
    return name + "," + QByteArray::number(charset & 0xFF) + "," + QByteArray::number(color) + ","
        + QByteArray::number(size) + "," + QByteArray::number(style);
}
