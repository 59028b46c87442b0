#include "platform/date_time_text.h"

#include <QLocale>

namespace {

struct LocalFormats {
    QLocale locale = QLocale::system();
    QString dateFormat;
    QString timeFormat;
    LocalFormats()
    {
        dateFormat = locale.dateFormat(QLocale::ShortFormat);
        // The long time format without its time-zone part.
        timeFormat = locale.timeFormat(QLocale::LongFormat);
        timeFormat.remove(QLatin1Char('t'));
        timeFormat = timeFormat.trimmed();
    }
};

} // namespace

QByteArray LocalDateTimeText(const QDateTime& dateTime)
{
    // The system locale is read once per thread: a report writes one text
    // per message.
    thread_local const LocalFormats formats;
    return (formats.locale.toString(dateTime.date(), formats.dateFormat) + QLatin1Char(' ')
            + formats.locale.toString(dateTime.time(), formats.timeFormat))
        .toLocal8Bit();
}
