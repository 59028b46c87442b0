#pragma once
// What a test peer received, taken line by line.
#include <QByteArray>

// Takes the first whole line (up to LF, its CR dropped) out of pending;
// false while no whole line has arrived.
inline bool TakePeerLine(QByteArray& pending, QByteArray* line)
{
    const qsizetype lf = pending.indexOf('\n');
    if (lf < 0)
        return false;
    *line = pending.left(lf);
    pending.remove(0, lf + 1);
    if (line->endsWith('\r'))
        line->chop(1);
    return true;
}
