#pragma once
// Date-time texts as the user's regional settings write them: the short
// date, a blank and the long time (without a time-zone part). The logs, the
// report mails and pages and the reports list use it.
#include <QByteArray>
#include <QDateTime>

QByteArray LocalDateTimeText(const QDateTime& dateTime);
