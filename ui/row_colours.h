#pragma once
// Colours of the rows of the message list and the cache view as Qt draws them.
#include "proxy/row_colour.h"

#include <QColor>

inline QColor RowColor(const RowRgb& c)
{
    return QColor(c.red, c.green, c.blue);
}

// A colour as the settings store it: the desktop's 0x00BBGGRR.
inline QColor StoredColor(int bgr)
{
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}
