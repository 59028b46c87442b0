#include "proxy/message_statistics.h"

void CountMessage(MessageStatistics& s, float likelihood, int userDecision, float threshold)
{
    if (userDecision == -1) {
        ++(likelihood > threshold ? s.spam : s.mail);
    } else {
        ++s.validated;
        ++(userDecision == 1 ? s.spam : s.mail);
    }
    if (likelihood > threshold && userDecision == 0)
        ++s.wrongSpam;
    if (likelihood < threshold && userDecision == 1)
        ++s.wrongMail;
}

QByteArray ShareText(int part, int whole)
{
    return whole > 0 ? QByteArray::number(part * 100.0 / whole, 'f', 2) : QByteArray();
}

QByteArray ErrorShareText(int part, int validated)
{
    return validated > 0 ? ShareText(part, validated) : QByteArray("n/a");
}
