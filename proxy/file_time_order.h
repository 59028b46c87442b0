#pragma once
// The order of a listing of files by their times, newest first, as report
// listings and pruning sort them.
#include <QByteArray>
#include <QList>
#include <QPair>

// File names with their modification times (seconds, or any one finer unit).
using FileTimeList = QList<QPair<QByteArray, qint64>>;

// Negative when the entry at index1 is newer than the one at index2,
// positive when it is older, 0 for the same time.
int CompareFileTimesNewestFirst(const FileTimeList& list, int index1, int index2);
