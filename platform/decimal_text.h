#pragma once
// Decimal numbers in texts the program keeps (settings, header files): a
// full stop and a comma both read as the decimal mark, whatever the locale,
// so a file written under one locale reads back under any other. There are
// no digit-group marks.
#include <QByteArrayView>
#include <optional>

// The number in text (blanks around it allowed), or nullopt when it is not
// one: no digits, more than one decimal mark, or anything else left over.
std::optional<double> ParseDecimal(QByteArrayView text);
