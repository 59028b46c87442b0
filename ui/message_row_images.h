#pragma once
// The row images of the message list and the cache view (ImageListIcons),
// drawn in code: one picture per message state and row kind, indexed as
// RowImage in proxy/message_row.h.
#include <QIcon>
#include <QList>

QList<QIcon> MakeRowImages();
