#include "platform/decimal_text.h"

#include <QByteArray>

std::optional<double> ParseDecimal(QByteArrayView text)
{
    QByteArray t = text.trimmed().toByteArray();
    if (t.count(',') + t.count('.') > 1)
        return std::nullopt;
    t.replace(',', '.');
    // QByteArray reads in the C locale: a full stop is the mark, nothing
    // groups digits.
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}
