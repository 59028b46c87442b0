#include "proxy/file_time_order.h"

int CompareFileTimesNewestFirst(const FileTimeList& list, int index1, int index2)
{
    // The sign of the second time minus the first; a plain difference of
    // two times could overflow the result.
    const qint64 first = list.at(index1).second;
    const qint64 second = list.at(index2).second;
    return (second > first) - (second < first);
}
